#!/usr/bin/env bash
# do2zo4 against the conversion floor (convert_floor, the least work any converter must do):
# throughput on a tmpfs, on the working disk and on a journalled ext4 on a loop device, each
# against the floor without sync and the floor with a data sync and a directory sync per file;
# system calls and user instructions per file; peak memory; bytes sent to a terminal per file.
# Prints the figures beside their targets; not a test.
#
# Usage: bench/run_bench.sh [build dir] [file count]
#   build dir   holds do2zo4 and bench/convert_floor (default: build-bench beside bench/)
#   file count  1 to 16382 day files for every figure, for a quick look (default: each figure at
#               the count its target is set for)
# Environment, each a file count from 0 (leaves the figure out) to 16382, ahead of the argument:
#   BENCH_TMPFS_FILES (default 10000), BENCH_DISK_FILES (1000), BENCH_JOURNAL_FILES (2000),
#   BENCH_COUNT_FILES (1000, system calls and instructions), BENCH_MEMORY_FILES (16382),
#   BENCH_TTY_FILES (1000, terminal bytes);
#   BENCH_REPEATS (runs of each program per place, default 5, the median is reported),
#   BENCH_TTY_ROWS and BENCH_TTY_COLS (size of the terminal, default 25 by 80).
# Exit status: 0 when every run converted every file correctly (whether or not the targets are
# met), 1 when a run failed or left wrong results, 2 on a usage or set-up error.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
allFiles=${2:-}
repeats=${BENCH_REPEATS:-5}
ttyRows=${BENCH_TTY_ROWS:-25}
ttyCols=${BENCH_TTY_COLS:-80}

# Targets, and the file counts they are set for.
readonly journalTargetFiles=2000 journalMaxRatio=2 # time of do2zo4 / floor without sync
readonly diskTargetFiles=1000 diskMinSpeedup=3     # time of durable floor / do2zo4
readonly tmpfsTargetFiles=10000 tmpfsMaxRatio=1.3  # time of do2zo4 / floor without sync
readonly countTargetFiles=1000 maxCallsPerFile=9 maxInstructionsPerFile=4000
readonly memoryTargetFiles=16382 maxPeakKiB=4096
readonly ttyTargetFiles=1000 maxTerminalBytes=16

readonly daySize=4355
readonly recordSize=4357
readonly maxFiles=16382
readonly journalName=ma.jnl

die() {
  echo "run_bench: $*" >&2
  exit 2
}

isCount() { [[ $1 =~ ^[0-9]{1,5}$ ]] && ((10#$1 <= maxFiles)); }

[[ -d $build ]] || die "no build directory $build"
build=$(cd "$build" && pwd)
program=$build/do2zo4
floor=$build/bench/convert_floor
[[ -x $program ]] || die "$program is not built (target do2zo4)"
[[ -x $floor ]] || die "$floor is not built (target convert_floor)"
if [[ -n $allFiles ]] && { ! isCount "$allFiles" || ((10#$allFiles == 0)); }; then
  die "file count must be 1 to $maxFiles"
fi
tmpfsFiles=${BENCH_TMPFS_FILES:-${allFiles:-$tmpfsTargetFiles}}
diskFiles=${BENCH_DISK_FILES:-${allFiles:-$diskTargetFiles}}
journalFiles=${BENCH_JOURNAL_FILES:-${allFiles:-$journalTargetFiles}}
countFiles=${BENCH_COUNT_FILES:-${allFiles:-$countTargetFiles}}
memoryFiles=${BENCH_MEMORY_FILES:-${allFiles:-$memoryTargetFiles}}
ttyFiles=${BENCH_TTY_FILES:-${allFiles:-$ttyTargetFiles}}
for name in tmpfsFiles diskFiles journalFiles countFiles memoryFiles ttyFiles; do
  isCount "${!name}" || die "file counts must be 0 to $maxFiles (got ${!name})"
  printf -v "$name" '%d' "$((10#${!name}))"
done
if ! [[ $repeats =~ ^[0-9]+$ ]] || ((repeats < 1)); then die "BENCH_REPEATS must be a positive number"; fi
command -v setsid >/dev/null || die "setsid (util-linux) is needed to run without a terminal"
command -v split >/dev/null || die "split (coreutils) is needed to make the day files"
havePython=0
if command -v python3 >/dev/null; then havePython=1; fi

largest=0
for n in "$tmpfsFiles" "$diskFiles" "$journalFiles" "$countFiles" "$memoryFiles" "$ttyFiles"; do
  if ((n > largest)); then largest=$n; fi
done

# ---------------------------------------------------------------------------------------------
# Scratch space: a directory on the disk of the build tree; a tmpfs of our own when we may mount
# one, else /dev/shm, else none; and a journalled ext4 on a loop device, on an image file in the
# disk's directory, when we may make one.

diskRoot=""
tmpfsMount=""
tmpfsRoot=""
tmpfsNote=""
journalMount=""
journalRoot=""
journalNote=""
loopDevice=""
cleanup() {
  if [[ -n $journalMount ]]; then
    if umount "$journalMount"; then
      rmdir "$journalMount" 2>/dev/null || true
    else
      echo "run_bench: $journalMount is still mounted from $loopDevice" >&2
    fi
  fi
  if [[ -n $loopDevice ]] && ! losetup -d "$loopDevice"; then
    echo "run_bench: loop device $loopDevice is still set up" >&2
  fi
  [[ -n $diskRoot ]] && rm -rf "$diskRoot"
  if [[ -n $tmpfsMount ]]; then
    if umount "$tmpfsMount"; then
      rmdir "$tmpfsMount" 2>/dev/null || true
    else
      echo "run_bench: $tmpfsMount is still mounted" >&2
    fi
  elif [[ -n $tmpfsRoot ]]; then
    rm -rf "$tmpfsRoot"
  fi
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fsType() {
  if command -v findmnt >/dev/null; then
    findmnt -n -o FSTYPE -T "$1" 2>/dev/null | head -n 1 && return
  fi
  stat -f -c %T "$1"
}

# The file system under a directory, and for ext4 whether it keeps a journal (jbd2 lists the
# devices whose journal it runs).
describeDisk() {
  local type source=""
  type=$(fsType "$1")
  if command -v findmnt >/dev/null; then
    source=$(findmnt -n -o SOURCE -T "$1" 2>/dev/null | head -n 1 || true)
  fi
  local text=$type
  [[ -z $source ]] || text+=" on $source"
  if [[ $type == ext4 && -n $source && -d /proc/fs/ext4/${source##*/} ]]; then
    if compgen -G "/proc/fs/jbd2/${source##*/}-*" >/dev/null; then
      text+=" (with a journal)"
    else
      text+=" (without a journal)"
    fi
  fi
  echo "$text"
}

diskRoot=$(mktemp -d "$build/bench-disk.XXXXXX")

# A day file of 4,355 bytes takes two 4 KiB pages; three trees of them (one per program) and
# their results, with room to spare.
spaceMiB() { echo $(($1 * (8192 + recordSize) * 3 / 1048576 + $2)); }

if [[ $(id -u) == 0 ]]; then
  candidate=$(mktemp -d)
  if mount -t tmpfs -o "size=$(spaceMiB "$largest" 32)m,mode=0700" do2zo4-bench "$candidate" \
    2>/dev/null; then
    tmpfsMount=$candidate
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
  tmpfsNote="no tmpfs could be mounted and /dev/shm is not a writable tmpfs"
fi

# The journalled ext4: data=ordered as a default ext4 mounts, on a loop device doing direct I/O
# to its image so that each sync goes through to the disk beneath, as on a disk of its own.
makeJournalled() {
  if [[ $(id -u) != 0 ]]; then
    journalNote="not root: a loop device cannot be set up and mounted"
    return
  fi
  local tool
  for tool in losetup mkfs.ext4 mount umount; do
    if ! command -v "$tool" >/dev/null; then
      journalNote="no $tool (util-linux, e2fsprogs)"
      return
    fi
  done
  local image=$diskRoot/journalled.img
  if ! truncate -s "$(spaceMiB "$journalFiles" 128)M" "$image" 2>"$diskRoot/setup"; then
    journalNote="no room for its image on the disk: $(head -n 1 "$diskRoot/setup")"
    return
  fi
  # Inode tables and journal written now, not by a background thread during the timed runs.
  if ! mkfs.ext4 -q -F -j -N $((journalFiles * 3 + 1024)) \
    -E lazy_itable_init=0,lazy_journal_init=0 "$image" >"$diskRoot/setup" 2>&1; then
    journalNote="mkfs.ext4 failed: $(head -n 1 "$diskRoot/setup")"
    return
  fi
  if ! loopDevice=$(losetup --find --show --direct-io=on "$image" 2>"$diskRoot/setup"); then
    loopDevice=""
    journalNote="no loop device: $(head -n 1 "$diskRoot/setup")"
    return
  fi
  local directIo
  directIo=$(cat "/sys/block/${loopDevice##*/}/loop/dio" 2>/dev/null || echo unknown)
  local candidate
  candidate=$(mktemp -d)
  if ! mount -t ext4 -o data=ordered "$loopDevice" "$candidate" 2>"$diskRoot/setup"; then
    rmdir "$candidate"
    journalNote="mounting $loopDevice failed: $(head -n 1 "$diskRoot/setup")"
    return
  fi
  journalMount=$candidate
  journalRoot=$candidate
  case $directIo in
    1) journalNote="$loopDevice, direct I/O to its image on the disk, mounted data=ordered" ;;
    *) journalNote="$loopDevice, mounted data=ordered; direct I/O refused ($directIo): buffered" ;;
  esac
}
if ((journalFiles > 0)); then makeJournalled; else journalNote="its file count is 0"; fi

# Day files 00000.APT, 00001.APT, ... cut from one random source, so file k holds bytes
# k * 4355 onwards and its record must carry day k and exactly those bytes.
source=$diskRoot/source.bin
head -c $((largest * daySize)) /dev/urandom >"$source"

prepare() { # directory, file count
  local dir=$1 n=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  head -c $((n * daySize)) "$source" |
    (cd "$dir" && split -b "$daySize" -d -a 5 --additional-suffix=.APT - '')
  # Day files still dirty in the page cache would be written back during the timed run, and so
  # would what the last run left dirty on any other disk: a run that syncs would then wait for
  # writes that are not its own, while one that never syncs would not notice them.
  sync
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

failed() { # status, directory, command...
  local status=$1 dir=$2
  shift 2
  echo "run_bench: $* ended with status $status in $dir:" >&2
  cat "$diskRoot/stderr" >&2
  exit 1
}

runOne() {
  local dir=$1
  shift
  local start end status=0
  start=$(date +%s%N)
  runMeasured "$dir" "$@" || status=$?
  end=$(date +%s%N)
  ((status == 0)) || failed "$status" "$dir" "$@"
  runSeconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')
  read -r runPeakKiB user system <"$usageFile"
  runCpuSeconds=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

# A benchmark of a broken run is worthless: every day file gone, no journal left, one record per
# day, each holding its day number and exactly its file's bytes.
verify() { # directory, file count, who
  local dir=$1 n=$2 who=$3
  local left journals size
  left=$(find "$dir" -maxdepth 1 -iname '*.apt' | wc -l)
  journals=$(find "$dir" -maxdepth 1 -iname "$journalName" | wc -l)
  size=$(stat -c %s "$dir/ma.dat" 2>/dev/null || echo 0)
  if ((left != 0 || journals != 0 || size != n * recordSize)); then
    echo "run_bench: $who left $left day files, $journals journals and a ma.dat of $size bytes" \
      "(wanted 0, 0 and $((n * recordSize))) in $dir" >&2
    exit 1
  fi
  ((havePython)) || return 0
  python3 - "$dir/ma.dat" "$source" "$n" "$who" <<'EOF' || exit 1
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

# The three programs every place measures.
readonly contenders=(program nosync durable)
declare -A title=([program]="do2zo4" [nosync]="floor without sync"
  [durable]="floor with both syncs")
commandOf() {
  case $1 in
    program) command=("$program") ;;
    nosync) command=("$floor" none) ;;
    durable) command=("$floor" durable) ;;
  esac
}

# ---------------------------------------------------------------------------------------------
# Throughput: the three programs on identical copies, each repeat led by the next of them.

# Each timed run starts from a settled file system, so that no run pays for the one before it:
# nothing left dirty (what the floor without sync wrote is still to be written back) and, on the
# journalled ext4, no transactions left to write to their places (the durable floor leaves
# thousands, and the next run that syncs would wait while the journal makes room). Freezing
# and thawing a file system writes its journal out.
settle() { # root of the place
  sync
  if [[ -n $journalMount && $1 == "$journalMount"* ]]; then
    fsfreeze --freeze "$journalMount" && fsfreeze --unfreeze "$journalMount"
  fi
}

declare -A results
measure() { # label, root, file count
  local label=$1 root=$2 n=$3
  local -A times=() cpu=()
  local r k who
  for ((r = 0; r < repeats; r++)); do
    for who in "${contenders[@]}"; do prepare "$root/$who" "$n"; done
    for ((k = 0; k < 3; k++)); do
      who=${contenders[(r + k) % 3]}
      commandOf "$who"
      settle "$root"
      runOne "$root/$who" "${command[@]}"
      verify "$root/$who" "$n" "${title[$who]}"
      times[$who]+=" $runSeconds"
      cpu[$who]+=" $runCpuSeconds"
    done
    for who in "${contenders[@]}"; do rm -rf "${root:?}/$who"; done
  done
  for who in "${contenders[@]}"; do
    # shellcheck disable=SC2086  # the lists are split on purpose
    results[$label.$who]=$(median ${times[$who]})
    results[$label.$who.runs]=${times[$who]# }
    # shellcheck disable=SC2086
    results[$label.$who.cpu]=$(median ${cpu[$who]})
  done
}

# ---------------------------------------------------------------------------------------------
# Counting: system calls with strace over the whole run, user instructions with callgrind.

countRoot=${tmpfsRoot:-$diskRoot}

traced() { # strace | callgrind, file count, command...: sets counted (the run's whole count)
  local tool=$1 n=$2
  shift 2
  local dir=$countRoot/counted status=0
  prepare "$dir" "$n"
  if [[ $tool == strace ]]; then
    (cd "$dir" && setsid -w strace -f -c -S calls -o "$diskRoot/strace" "$@" </dev/null \
      >/dev/null 2>"$diskRoot/stderr") || status=$?
    # The summary's last line: "100.00 seconds usecs/call calls [errors] total".
    counted=$(awk '$NF == "total" { print $4 }' "$diskRoot/strace")
  else
    (cd "$dir" && setsid -w valgrind --tool=callgrind --callgrind-out-file="$diskRoot/callgrind" \
      --log-file="$diskRoot/valgrind" "$@" </dev/null >/dev/null 2>"$diskRoot/stderr") ||
      status=$?
    counted=$(awk '$1 == "totals:" || $1 == "summary:" { print $2; exit }' "$diskRoot/callgrind")
  fi
  ((status == 0)) || failed "$status" "$dir" "$tool" "$@"
  verify "$dir" "$n" "$* under $tool"
  rm -rf "$dir"
  [[ -n $counted ]] || die "no total in the output of $tool"
}

countBoth() { # strace | callgrind: sets count.<tool>.{program,programOne,floor}
  local tool=$1
  traced "$tool" "$countFiles" "$program"
  results[count.$tool.program]=$counted
  [[ $tool == strace ]] && cp "$diskRoot/strace" "$diskRoot/strace.program"
  traced "$tool" 1 "$program"
  results[count.$tool.programOne]=$counted
  traced "$tool" "$countFiles" "$floor" none
  results[count.$tool.floor]=$counted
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
# Measuring.

echo "do2zo4 benchmark: day files of $daySize bytes; timings are the median of $repeats" \
  "interleaved runs of each program"
echo "  do2zo4: $program"
echo "  floor:  $floor (none: no sync; durable: a data sync and a directory sync per file)"
echo "  peak memory by $memoryTool"
where() { if [[ -n $1 ]]; then echo "$2"; else echo "left out: $2"; fi; }
echo "  tmpfs:           $(where "$tmpfsRoot" "$tmpfsNote")"
echo "  working disk:    $(describeDisk "$diskRoot"), under $build"
echo "  journalled ext4: $(where "$journalRoot" "$journalNote")"
((havePython)) || echo "  note: no python3: records are counted, not compared byte by byte"
echo

declare -A placeFiles=([tmpfs]=$tmpfsFiles [disk]=$diskFiles [journalled]=$journalFiles)
declare -A placeRoot=([tmpfs]=$tmpfsRoot [disk]=$diskRoot [journalled]=$journalRoot)
declare -A placeTitle=([tmpfs]="tmpfs" [disk]="working disk" [journalled]="journalled ext4")
declare -A leftOut=()
[[ -n $tmpfsRoot ]] || leftOut[tmpfs]=$tmpfsNote
[[ -n $journalRoot ]] || leftOut[journalled]=$journalNote
places=(tmpfs disk journalled)
for place in "${places[@]}"; do
  if ((placeFiles[$place] == 0)); then
    leftOut[$place]="its file count is 0"
    continue
  fi
  [[ -z ${leftOut[$place]:-} ]] || continue
  echo "timing on the ${placeTitle[$place]}, ${placeFiles[$place]} files ..."
  measure "$place" "${placeRoot[$place]}/$place" "${placeFiles[$place]}"
done

declare -A countNote=()
for tool in strace callgrind; do
  binary=$tool
  [[ $tool == callgrind ]] && binary=valgrind
  if ((countFiles == 0)); then
    countNote[$tool]="its file count is 0"
  elif ! command -v "$binary" >/dev/null; then
    countNote[$tool]="$binary is not installed (Debian package $binary)"
  else
    echo "counting with $tool, $countFiles files ..."
    countBoth "$tool"
  fi
done

memoryNote=""
if ((memoryFiles == 0)); then
  memoryNote="its file count is 0"
else
  echo "peak memory, $memoryFiles files ..."
  for who in program nosync; do
    commandOf "$who"
    prepare "$countRoot/memory" "$memoryFiles"
    runOne "$countRoot/memory" "${command[@]}"
    verify "$countRoot/memory" "$memoryFiles" "${title[$who]}"
    results[memory.$who]=$runPeakKiB
  done
  rm -rf "$countRoot/memory"
fi

ttyNote=""
if ((ttyFiles == 0)); then
  ttyNote="its file count is 0"
else
  echo "terminal bytes, $ttyFiles files ..."
  ttyDir=$countRoot/tty
  prepare "$ttyDir" "$ttyFiles"
  start=$(date +%s%N)
  ttyFull=$(ptyBytes "$ttyDir") || {
    echo "run_bench: do2zo4 failed on a terminal" >&2
    exit 1
  }
  end=$(date +%s%N)
  verify "$ttyDir" "$ttyFiles" "do2zo4 on a terminal"
  ttySeconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')
  prepare "$ttyDir" 0
  ttyEmpty=$(ptyBytes "$ttyDir") || {
    echo "run_bench: do2zo4 failed on a terminal without day files" >&2
    exit 1
  }
  # A run without files ends on another path (it clears the screen); one file against N cancels
  # the fixed part exactly and serves as a cross-check.
  prepare "$ttyDir" 1
  ttyOne=$(ptyBytes "$ttyDir") || {
    echo "run_bench: do2zo4 failed on a terminal with one day file" >&2
    exit 1
  }
  verify "$ttyDir" 1 "do2zo4 on a terminal"
  rm -rf "$ttyDir"
fi

# ---------------------------------------------------------------------------------------------
# Reporting: the figures, then each target with its figure. Verdicts compare unrounded values.

calc() { awk "BEGIN { printf $1 }"; }
verdict() { # value limit at-most|under|at-least
  awk -v v="$1" -v l="$2" -v how="$3" 'BEGIN {
    ok = how == "under" ? v < l : how == "at-least" ? v >= l : v <= l
    print ok ? "PASS" : "MISS" }'
}

echo
echo "Throughput (files per second from the median time; single runs in seconds):"
for place in "${places[@]}"; do
  if [[ -n ${leftOut[$place]:-} ]]; then
    echo "  ${placeTitle[$place]}: left out: ${leftOut[$place]}"
    continue
  fi
  n=${placeFiles[$place]}
  echo "  ${placeTitle[$place]}, $n files:"
  for who in "${contenders[@]}"; do
    printf '    %-22s %9.0f files/s   cpu %5.2f s   runs %s\n' "${title[$who]}" \
      "$(calc "\"%f\", $n / ${results[$place.$who]}")" "${results[$place.$who.cpu]}" \
      "${results[$place.$who.runs]}"
  done
  results[$place.ratio]=$(calc "\"%f\", ${results[$place.program]} / ${results[$place.nosync]}")
  results[$place.speedup]=$(calc "\"%f\", ${results[$place.durable]} / ${results[$place.program]}")
  printf '    do2zo4 takes %.2fx the time of the floor without sync and is %.2fx as fast as the' \
    "${results[$place.ratio]}" "${results[$place.speedup]}"
  printf ' floor with both syncs\n'
done

echo
for tool in strace callgrind; do
  if [[ $tool == strace ]]; then
    what="System calls (strace -f -c, whole headless run)"
    digits=2
  else
    what="User instructions (callgrind's total, whole headless run)"
    digits=0
  fi
  if [[ -n ${countNote[$tool]:-} ]]; then
    echo "$what: left out: ${countNote[$tool]}"
    continue
  fi
  all=${results[count.$tool.program]}
  one=${results[count.$tool.programOne]}
  results[count.$tool.perFile]=$(calc "\"%f\", $all / $countFiles")
  echo "$what, $countFiles files:"
  printf "    do2zo4:             %10d in all, %9.${digits}f per file\n" "$all" \
    "${results[count.$tool.perFile]}"
  if ((countFiles > 1)); then
    printf "                        one file: %d in all, so %.${digits}f per file after the first\n" \
      "$one" "$(calc "\"%f\", ($all - $one) / ($countFiles - 1)")"
  fi
  printf "    floor without sync: %10d in all, %9.${digits}f per file\n" \
    "${results[count.$tool.floor]}" "$(calc "\"%f\", ${results[count.$tool.floor]} / $countFiles")"
  if [[ $tool == strace ]]; then
    # The summary is sorted by calls: the most frequent of do2zo4's run.
    frequent=$(awk '/^-----/ { part++; next }
      part == 1 && shown < 8 { printf "%s%s %s", shown ? ", " : "", $NF, $4; shown++ }' \
      "$diskRoot/strace.program")
    echo "    do2zo4's most frequent: $frequent"
  fi
done

echo
if [[ -n $memoryNote ]]; then
  echo "Peak resident memory: left out: $memoryNote"
else
  printf 'Peak resident memory, %d files: do2zo4 %d KiB (%.2f MiB); floor without sync %d KiB\n' \
    "$memoryFiles" "${results[memory.program]}" \
    "$(calc "\"%f\", ${results[memory.program]} / 1024")" "${results[memory.nosync]}"
fi

if [[ -n $ttyNote ]]; then
  echo "Terminal bytes: left out: $ttyNote"
else
  # The bytes each converted file adds: N files against one, which share every fixed part. The
  # whole run against none is shown too, but a run without files ends on a path of its own.
  if ((ttyFiles > 1)); then
    ttyPerFile=$(calc "\"%f\", ($ttyFull - $ttyOne) / ($ttyFiles - 1)")
  else
    ttyPerFile=$(calc "\"%f\", $ttyFull - $ttyEmpty")
  fi
  printf 'Terminal bytes per converted file, %d files: %.1f (%d files against one)\n' \
    "$ttyFiles" "$ttyPerFile" "$ttyFiles"
  printf '    %d files: %d bytes, one: %d, none: %d; whole run per file %.1f; against none %.1f\n' \
    "$ttyFiles" "$ttyFull" "$ttyOne" "$ttyEmpty" "$(calc "\"%f\", $ttyFull / $ttyFiles")" \
    "$(calc "\"%f\", ($ttyFull - $ttyEmpty) / $ttyFiles")"
  printf '    TERM=xterm-256color, %dx%d pty, %.0f files/s\n' "$ttyRows" "$ttyCols" \
    "$(calc "\"%f\", $ttyFiles / $ttySeconds")"
fi

echo
echo "Targets:"
target() { # goal, figure as shown, value, limit, at-most|under|at-least, measured at, set for
  local caveat=""
  if (($6 != $7)); then caveat=" (measured at $6 files)"; fi
  printf '  %s  %-10s %s%s\n' "$(verdict "$3" "$4" "$5")" "$2" "$1" "$caveat"
}
leftOutTarget() { printf '  %s  %-10s %s: %s\n' "----" "-" "$1" "left out: $2"; }
for place in journalled disk tmpfs; do
  case $place in
    journalled)
      goal="journalled ext4, $journalTargetFiles files: at most ${journalMaxRatio}x the time of the floor without sync"
      ;;
    disk)
      goal="working disk, $diskTargetFiles files: at least ${diskMinSpeedup}x as fast as the floor with both syncs"
      ;;
    tmpfs)
      goal="tmpfs, $tmpfsTargetFiles files: at most ${tmpfsMaxRatio}x the time of the floor without sync"
      ;;
  esac
  if [[ -n ${leftOut[$place]:-} ]]; then
    leftOutTarget "$goal" "${leftOut[$place]}"
    continue
  fi
  case $place in
    journalled)
      target "$goal" "$(calc "\"%.2fx\", ${results[$place.ratio]}")" "${results[$place.ratio]}" \
        "$journalMaxRatio" at-most "$journalFiles" "$journalTargetFiles"
      ;;
    disk)
      target "$goal" "$(calc "\"%.2fx\", ${results[$place.speedup]}")" \
        "${results[$place.speedup]}" "$diskMinSpeedup" at-least "$diskFiles" "$diskTargetFiles"
      ;;
    tmpfs)
      target "$goal" "$(calc "\"%.2fx\", ${results[$place.ratio]}")" "${results[$place.ratio]}" \
        "$tmpfsMaxRatio" at-most "$tmpfsFiles" "$tmpfsTargetFiles"
      ;;
  esac
done
goal="system calls per file, $countTargetFiles files: at most $maxCallsPerFile"
if [[ -n ${countNote[strace]:-} ]]; then
  leftOutTarget "$goal" "${countNote[strace]}"
else
  target "$goal" "$(calc "\"%.2f\", ${results[count.strace.perFile]}")" \
    "${results[count.strace.perFile]}" "$maxCallsPerFile" at-most "$countFiles" "$countTargetFiles"
fi
goal="user instructions per file, $countTargetFiles files: at most $maxInstructionsPerFile"
if [[ -n ${countNote[callgrind]:-} ]]; then
  leftOutTarget "$goal" "${countNote[callgrind]}"
else
  target "$goal" "$(calc "\"%.0f\", ${results[count.callgrind.perFile]}")" \
    "${results[count.callgrind.perFile]}" "$maxInstructionsPerFile" at-most "$countFiles" \
    "$countTargetFiles"
fi
goal="peak resident memory, $memoryTargetFiles files: under $((maxPeakKiB / 1024)) MiB"
if [[ -n $memoryNote ]]; then
  leftOutTarget "$goal" "$memoryNote"
else
  target "$goal" "${results[memory.program]} KiB" "${results[memory.program]}" "$maxPeakKiB" \
    under "$memoryFiles" "$memoryTargetFiles"
fi
goal="terminal bytes per converted file, on a terminal: at most $maxTerminalBytes"
if [[ -n $ttyNote ]]; then
  leftOutTarget "$goal" "$ttyNote"
else
  target "$goal" "$(calc "\"%.1f\", $ttyPerFile")" "$ttyPerFile" "$maxTerminalBytes" at-most \
    "$ttyFiles" "$ttyTargetFiles"
fi
