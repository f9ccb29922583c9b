#!/usr/bin/env bash
# Conversion throughput of do2zo4 against the conversion floor (convert_floor, the least work any
# converter must do), on a tmpfs and on the disk under the build tree; peak memory of do2zo4; and
# the bytes it sends to a terminal per converted file. Prints figures and targets; not a test.
#
# Usage: bench/run_bench.sh [build dir] [file count]
#   build dir   holds do2zo4 and bench/convert_floor (default: build-bench beside bench/)
#   file count  day files per run, 1 to 16382 (default 10000)
# Environment: BENCH_REPEATS (runs per measurement, default 3, the median is reported),
#   BENCH_TTY_ROWS and BENCH_TTY_COLS (size of the terminal, default 25 by 80).
# Exit status: 0 when every run converted every file correctly (whether or not the targets are
# met), 1 when a run failed or left wrong results, 2 on a usage or set-up error.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
count=${2:-10000}
repeats=${BENCH_REPEATS:-3}
ttyRows=${BENCH_TTY_ROWS:-25}
ttyCols=${BENCH_TTY_COLS:-80}

# Targets.
readonly maxRatio=1.3
readonly maxPeakKiB=4096
readonly maxTerminalBytes=64

readonly daySize=4355
readonly recordSize=4357

die() {
  echo "run_bench: $*" >&2
  exit 2
}

[[ -d $build ]] || die "no build directory $build"
build=$(cd "$build" && pwd)
program=$build/do2zo4
floor=$build/bench/convert_floor
[[ -x $program ]] || die "$program is not built (target do2zo4)"
[[ -x $floor ]] || die "$floor is not built (target convert_floor)"
if ! [[ $count =~ ^[0-9]+$ ]] || ((count < 1 || count > 16382)); then
  die "file count must be 1 to 16382"
fi
if ! [[ $repeats =~ ^[0-9]+$ ]] || ((repeats < 1)); then die "BENCH_REPEATS must be a positive number"; fi
command -v setsid >/dev/null || die "setsid (util-linux) is needed to run without a terminal"
command -v split >/dev/null || die "split (coreutils) is needed to make the day files"
havePython=0
if command -v python3 >/dev/null; then havePython=1; fi

# ---------------------------------------------------------------------------------------------
# Scratch space: a tmpfs of our own when we may mount one, else /dev/shm, else none; and a
# directory on the disk of the build tree.

mounted=""
tmpfsRoot=""
tmpfsNote=""
diskRoot=""
cleanup() {
  [[ -n $diskRoot ]] && rm -rf "$diskRoot"
  if [[ -n $mounted ]]; then
    umount "$mounted" 2>/dev/null || true
    rmdir "$mounted" 2>/dev/null || true
  elif [[ -n $tmpfsRoot ]]; then
    rm -rf "$tmpfsRoot"
  fi
}
trap cleanup EXIT

fsType() {
  if command -v findmnt >/dev/null; then
    findmnt -n -o FSTYPE -T "$1" 2>/dev/null | head -n 1 && return
  fi
  stat -f -c %T "$1"
}

if [[ $(id -u) == 0 ]]; then
  candidate=$(mktemp -d)
  # Two trees of day files and their results, with room to spare.
  sizeMiB=$((count * (daySize + recordSize) * 3 / 1048576 + 16))
  if mount -t tmpfs -o "size=${sizeMiB}m,mode=0700" do2zo4-bench "$candidate" 2>/dev/null; then
    mounted=$candidate
    tmpfsRoot=$candidate
    tmpfsNote="own tmpfs at $candidate"
  else
    rmdir "$candidate"
  fi
fi
if [[ -z $tmpfsRoot && -d /dev/shm && -w /dev/shm && $(fsType /dev/shm) == tmpfs ]]; then
  tmpfsRoot=$(mktemp -d /dev/shm/do2zo4-bench.XXXXXX)
  tmpfsNote="/dev/shm"
fi
if [[ -z $tmpfsRoot ]]; then
  echo "note: no tmpfs could be mounted and /dev/shm is not a writable tmpfs: memory-backed" \
    "figures are left out" >&2
fi
diskRoot=$(mktemp -d "$build/bench-disk.XXXXXX")

# Day files 00000.APT, 00001.APT, ... cut from one random source, so file k holds bytes
# k * 4355 onwards and its record must carry day k and exactly those bytes.
source=$diskRoot/source.bin
head -c $((count * daySize)) /dev/urandom >"$source"

prepare() {
  local dir=$1
  rm -rf "$dir"
  mkdir "$dir"
  (cd "$dir" && split -b "$daySize" -d -a 5 --additional-suffix=.APT "$source" '')
  # Day files still dirty in the page cache would be written back during the timed run.
  sync -f "$dir" 2>/dev/null || sync
}

# ---------------------------------------------------------------------------------------------
# Running a converter headless: stdin and stdout /dev/null, a session of its own so that it has
# no controlling terminal. Sets runSeconds, runPeakKiB, runCpuSeconds; fails on a non-zero exit.

# A wrapper's own memory counts as the child's until exec replaces it, so the wrapper must be
# small: GNU time, else a few lines of C built here, else polling /proc.
if [[ -x /usr/bin/time ]]; then
  memoryTool="/usr/bin/time"
elif command -v "${CC:-cc}" >/dev/null &&
  "${CC:-cc}" -O2 -o "$diskRoot/rusage" -x c - 2>/dev/null <<'EOF'; then
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 2;
  fprintf(out, "%ld %ld.%06ld %ld.%06ld\n", usage.ru_maxrss, (long)usage.ru_utime.tv_sec,
          (long)usage.ru_utime.tv_usec, (long)usage.ru_stime.tv_sec, (long)usage.ru_stime.tv_usec);
  fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
EOF
  memoryTool="getrusage (wrapper built with ${CC:-cc})"
else
  memoryTool="/proc polling"
fi

usageFile=$diskRoot/usage
runMeasured() {
  local dir=$1
  shift
  case $memoryTool in
    /usr/bin/time)
      (cd "$dir" && /usr/bin/time -f '%M %U %S' -o "$usageFile" setsid -w "$@" </dev/null \
        >/dev/null 2>"$diskRoot/stderr")
      ;;
    getrusage*)
      (cd "$dir" && "$diskRoot/rusage" "$usageFile" setsid -w "$@" </dev/null >/dev/null \
        2>"$diskRoot/stderr")
      ;;
    *)
      # The high-water mark seen last before the process went; a lower bound for short runs.
      (cd "$dir" && {
        setsid "$@" </dev/null >/dev/null 2>"$diskRoot/stderr" &
        local pid=$! peak=0 hwm
        while kill -0 "$pid" 2>/dev/null; do
          hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
          if [[ -n $hwm ]] && ((hwm > peak)); then peak=$hwm; fi
          sleep 0.01
        done
        local status=0
        wait "$pid" || status=$?
        echo "$peak 0 0" >"$usageFile"
        exit $status
      })
      ;;
  esac
}

runOne() {
  local dir=$1
  shift
  local start end status=0
  start=$(date +%s%N)
  runMeasured "$dir" "$@" || status=$?
  end=$(date +%s%N)
  if ((status != 0)); then
    echo "run_bench: $* ended with status $status in $dir:" >&2
    cat "$diskRoot/stderr" >&2
    exit 1
  fi
  runSeconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')
  read -r runPeakKiB user system <"$usageFile"
  runCpuSeconds=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

# A benchmark of a broken run is worthless: every day file gone, one record per day, each
# holding its day number and exactly its file's bytes.
verify() {
  local dir=$1 who=$2
  local left size
  left=$(find "$dir" -maxdepth 1 -iname '*.apt' | wc -l)
  size=$(stat -c %s "$dir/ma.dat" 2>/dev/null || echo 0)
  if ((left != 0 || size != count * recordSize)); then
    echo "run_bench: $who left $left day files and a ma.dat of $size bytes" \
      "(wanted 0 and $((count * recordSize))) in $dir" >&2
    exit 1
  fi
  ((havePython)) || return 0
  python3 - "$dir/ma.dat" "$source" "$count" "$who" <<'EOF' || exit 1
import sys
schedule, source, count, who = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3]), sys.argv[4]
seen = set()
for n in range(count):
    record = schedule[n * 4357:(n + 1) * 4357]
    day = int.from_bytes(record[:2], "little", signed=True)
    if not 0 <= day < count or day in seen or record[2:] != source[day * 4355:(day + 1) * 4355]:
        sys.exit("run_bench: %s wrote a wrong record %d (day %d)" % (who, n + 1, day))
    seen.add(day)
EOF
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peakKiB=0
floorPeakKiB=0
declare -A results
floorCommand=("$floor")

# Both converters on identical copies, alternating which goes first.
measure() {
  local label=$1 root=$2
  local programTimes=() floorTimes=() programCpu=() floorCpu=() r
  for ((r = 1; r <= repeats; r++)); do
    prepare "$root/do2zo4"
    prepare "$root/floor"
    local order=(program floor)
    if ((r % 2 == 0)); then order=(floor program); fi
    for who in "${order[@]}"; do
      if [[ $who == program ]]; then
        runOne "$root/do2zo4" "$program"
        verify "$root/do2zo4" do2zo4
        programTimes+=("$runSeconds")
        programCpu+=("$runCpuSeconds")
        if ((runPeakKiB > peakKiB)); then peakKiB=$runPeakKiB; fi
      else
        runOne "$root/floor" "${floorCommand[@]}"
        verify "$root/floor" convert_floor
        floorTimes+=("$runSeconds")
        floorCpu+=("$runCpuSeconds")
        if ((runPeakKiB > floorPeakKiB)); then floorPeakKiB=$runPeakKiB; fi
      fi
    done
    rm -rf "$root/do2zo4" "$root/floor"
  done
  results[$label.program]=$(median "${programTimes[@]}")
  results[$label.floor]=$(median "${floorTimes[@]}")
  results[$label.programRuns]="${programTimes[*]}"
  results[$label.floorRuns]="${floorTimes[*]}"
  results[$label.programCpu]=$(median "${programCpu[@]}")
  results[$label.floorCpu]=$(median "${floorCpu[@]}")
}

verdict() { # value limit: PASS when value <= limit (or < with "strict")
  awk -v v="$1" -v l="$2" -v strict="${3:-}" \
    'BEGIN { ok = strict ? v < l : v <= l; print ok ? "PASS" : "MISS" }'
}

# ---------------------------------------------------------------------------------------------
# Bytes sent to a terminal: the program on a pty of its own (its controlling terminal), N files
# against none, so that the banner and the closing messages cancel out.

ptyBytes() {
  local dir=$1
  if ((havePython)); then
    (cd "$dir" && env -u COLORTERM TERM=xterm-256color python3 -c '
import fcntl, os, pty, struct, sys, termios
rows, cols = int(sys.argv[1]), int(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    os.execv(sys.argv[3], sys.argv[3:])
total = 0
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:  # the other side is closed once the program has ended
        break
    if not data:
        break
    total += len(data)
_, status = os.waitpid(pid, 0)
print(total)
sys.exit(os.waitstatus_to_exitcode(status))
' "$ttyRows" "$ttyCols" "$program")
  else
    (cd "$dir" && env -u COLORTERM TERM=xterm-256color \
      script -q -e -c "stty rows $ttyRows cols $ttyCols; exec '$program'" /dev/null </dev/null |
      wc -c)
  fi
}

# ---------------------------------------------------------------------------------------------

echo "do2zo4 benchmark: $count day files of $daySize bytes per run, median of $repeats runs"
echo "  do2zo4: $program"
echo "  floor:  $floor"
echo "  peak memory by $memoryTool"
((havePython)) || echo "  note: no python3: records are counted, not compared byte by byte"
echo

labels=()
if [[ -n $tmpfsRoot ]]; then
  labels+=(tmpfs)
  echo "measuring on tmpfs ($tmpfsNote) ..."
  measure tmpfs "$tmpfsRoot"
fi
labels+=(disk)
diskType=$(fsType "$diskRoot")
echo "measuring on the disk ($diskType under $build) ..."
measure disk "$diskRoot"
# do2zo4 also makes each deletion durable before the next record (a crash then brings back at
# most one converted day file); the same floor with that one directory sync per file shows what
# the rest of do2zo4 costs on top of that guarantee.
labels+=(disk+dirsync)
echo "measuring on the disk against the floor with a directory sync per file ..."
floorCommand=(env FLOOR_SYNC_DIRECTORY=1 "$floor")
measure disk+dirsync "$diskRoot"
floorCommand=("$floor")

ttyRoot=${tmpfsRoot:-$diskRoot}
prepare "$ttyRoot/tty"
start=$(date +%s%N)
ttyFull=$(ptyBytes "$ttyRoot/tty") || {
  echo "run_bench: do2zo4 failed on a terminal" >&2
  exit 1
}
end=$(date +%s%N)
verify "$ttyRoot/tty" "do2zo4 on a terminal"
ttySeconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')
rm -rf "$ttyRoot/tty"
mkdir "$ttyRoot/tty"
ttyEmpty=$(ptyBytes "$ttyRoot/tty") || {
  echo "run_bench: do2zo4 failed on a terminal without day files" >&2
  exit 1
}
# A run without files ends on another path (it clears the screen); one file against N cancels
# the fixed part exactly and serves as a cross-check.
head -c "$daySize" "$source" >"$ttyRoot/tty/00000.APT"
ttyOne=$(ptyBytes "$ttyRoot/tty") || {
  echo "run_bench: do2zo4 failed on a terminal with one day file" >&2
  exit 1
}
rm -rf "$ttyRoot/tty"

echo
printf '%-12s %12s %12s %9s %7s   %s\n' "" "do2zo4/s" "floor/s" "ratio" "target" "runs in seconds (do2zo4 | floor)"
for label in "${labels[@]}"; do
  p=${results[$label.program]}
  f=${results[$label.floor]}
  ratio=$(awk -v p="$p" -v f="$f" 'BEGIN { printf "%.2f", p / f }')
  printf '%-12s %12.0f %12.0f %8sx %7s   %s | %s\n' "$label" \
    "$(awk -v n="$count" -v t="$p" 'BEGIN { print n / t }')" \
    "$(awk -v n="$count" -v t="$f" 'BEGIN { print n / t }')" \
    "$ratio" "$(verdict "$ratio" "$maxRatio")" \
    "${results[$label.programRuns]}" "${results[$label.floorRuns]}"
  printf '%-12s %12s %12s   cpu seconds (user + system, median)\n' "" \
    "${results[$label.programCpu]}" "${results[$label.floorCpu]}"
done
echo "ratio target: do2zo4 takes at most ${maxRatio}x the floor's time"
echo
printf 'peak resident memory of do2zo4: %d KiB (%.2f MiB)   %s (target under %d KiB); floor: %d KiB\n' \
  "$peakKiB" "$(awk -v k="$peakKiB" 'BEGIN { print k / 1024 }')" \
  "$(verdict "$peakKiB" "$maxPeakKiB" strict)" "$maxPeakKiB" "$floorPeakKiB"
perFile=$(awk -v a="$ttyFull" -v b="$ttyEmpty" -v n="$count" 'BEGIN { printf "%.1f", (a - b) / n }')
perFileFromOne=n/a
worst=$perFile
if ((count > 1)); then
  perFileFromOne=$(awk -v a="$ttyFull" -v b="$ttyOne" -v n="$count" 'BEGIN { printf "%.1f", (a - b) / (n - 1) }')
  worst=$(awk -v a="$perFile" -v b="$perFileFromOne" 'BEGIN { print (a + 0 > b + 0) ? a : b }')
fi
printf 'terminal bytes per converted file: %s   %s (target at most %d; one file against %d: %s)\n' \
  "$perFile" "$(verdict "$worst" "$maxTerminalBytes")" "$maxTerminalBytes" "$count" "$perFileFromOne"
printf '  %d files: %d bytes, one: %d, none: %d; TERM=xterm-256color, %dx%d pty, %.0f files/s\n' \
  "$count" "$ttyFull" "$ttyOne" "$ttyEmpty" "$ttyRows" "$ttyCols" \
  "$(awk -v n="$count" -v t="$ttySeconds" 'BEGIN { print n / t }')"
