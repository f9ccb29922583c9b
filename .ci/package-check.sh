#!/usr/bin/env bash
# The Debian package as a user gets it: build it from a build directory (default build/,
# configured here if it is not yet), install it with dpkg (or only unpack it into a scratch root
# where installing is not possible or not wanted), convert a fresh copy of the sample with the
# installed program without a terminal, check that its manual page formats cleanly, and remove
# the package again.
# Usage: .ci/package-check.sh [--unpack-only] [BUILD_DIR]   (BUILD_DIR from the top of the tree)
set -euo pipefail
usage="usage: .ci/package-check.sh [--unpack-only] [BUILD_DIR]"
unpack_only=0
build_arg=
for arg in "$@"; do
  case $arg in
    --unpack-only) unpack_only=1 ;;
    -h | --help)
      echo "$usage"
      echo "As root it installs do2zo4 system-wide with dpkg and removes it at the end;"
      echo "--unpack-only only unpacks the package into a scratch directory."
      exit 0
      ;;
    -*) echo "$usage" >&2 && exit 2 ;;
    *)
      [ -z "$build_arg" ] || { echo "$usage" >&2 && exit 2; }
      build_arg=$arg
      ;;
  esac
done
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath -m "${build_arg:-build}")
record_size=4357

fail() {
  echo "package-check: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg -r do2zo4 >/dev/null || echo "package-check: could not remove do2zo4" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== The Debian package: build it, install or unpack it, convert the sample, check the manual"
if [ "$unpack_only" = 1 ]; then
  echo "   Unpack-only: the package is unpacked into a scratch directory, the system is left alone."
elif [ "$(id -u)" = 0 ]; then
  echo "   As root: do2zo4 is installed system-wide with dpkg and removed again at the end"
  echo "   (--unpack-only leaves the system alone)."
else
  echo "   Not root: the package is only unpacked into a scratch directory."
fi
echo "-- Building the package in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j8 --target do2zo4 do2zo4_manual
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/packages/do2zo4_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one do2zo4 package, found: ${debs[*]}"
deb=${debs[0]}
echo "   $(basename "$deb")"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Package)" = do2zo4 ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no shared-library dependencies recorded"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/do2zo4 ./usr/share/man/man1/do2zo4.1.gz ./usr/share/doc/do2zo4/copyright; do
  grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done

# Unpacked in any case: the page is checked from the package even where dpkg leaves manual
# pages out of installs (as minimal container images do).
unpacked=$scratch/root
dpkg-deb -x "$deb" "$unpacked"
program=$unpacked/usr/bin/do2zo4
page=$unpacked/usr/share/man/man1/do2zo4.1.gz
copyright=$unpacked/usr/share/doc/do2zo4/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
cmp -s <(sed -n 's/^ //; s/^\.$//; /^License: Expat$/,$p' "$copyright" | tail -n +2) \
  <(sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '/./,$!d') ||
  fail "the copyright file does not hold the terms of LICENSE"
if [ "$unpack_only" = 1 ]; then
  echo "-- Not installing (unpack-only); using the unpacked copy"
elif [ "$(id -u)" = 0 ] && ! dpkg-query -W -f='${Status}' do2zo4 2>/dev/null | grep -q 'ok installed'; then
  echo "-- Installing with dpkg"
  if dpkg -i "$deb"; then
    installed=1
    program=/usr/bin/do2zo4
    [ -f /usr/share/man/man1/do2zo4.1.gz ] && page=/usr/share/man/man1/do2zo4.1.gz
  else
    echo "   dpkg could not install it; using the unpacked copy"
    dpkg -r do2zo4 >/dev/null 2>&1 || true
  fi
else
  echo "-- Not installing (not root, or do2zo4 is installed already); using the unpacked copy"
fi
[ -x "$program" ] || fail "$program is missing"

echo "-- Converting the sample with $program, headless"
work=$scratch/work
mkdir "$work"
cp "$source_dir"/testdata/sample/* "$work"/
status=0
(cd "$work" && setsid -w "$program" </dev/null >"$scratch/stdout" 2>"$scratch/stderr") || status=$?
[ "$status" = 0 ] || fail "status $status; output: $(cat "$scratch/stdout" "$scratch/stderr")"
[ ! -s "$scratch/stderr" ] || fail "wrote to standard error: $(cat "$scratch/stderr")"
expected=$(printf '%s\r\n' "Conversion Started . . ." "Converting File: 101.APT     " \
  "Converting File: 102.APT     " "Converting File: 250.APT     " "Conversion Ended . . .")
[ "$(cat "$scratch/stdout")" = "$expected" ] || fail "unexpected messages: $(cat -A "$scratch/stdout")"
leftover=$(find "$work" -maxdepth 1 -iname '*.apt')
[ -z "$leftover" ] || fail "day files left: $leftover"
size=$(stat -c %s "$work/ma.dat")
[ "$size" = $((3 * record_size)) ] || fail "ma.dat has $size bytes, not 3 records"
days=$(od -A d -t u1 -v -w$record_size "$work/ma.dat" |
  awk 'NF > 2 { d = $2 + 256 * $3; if (d > 32767) d -= 65536; printf "%s ", d }')
days=${days% }
[ "$days" = "101 102 250" ] || fail "days in ma.dat: $days"
n=0
for day_file in 101.APT 102.apt 250.APT; do
  n=$((n + 1))
  # The record's slots are the day file's bytes, zero-filled to 65 slots of 67 bytes.
  cmp -s <(head -c $((n * record_size)) "$work/ma.dat" | tail -c $((record_size - 2))) \
    <(cat "$source_dir/testdata/sample/$day_file" /dev/zero | head -c $((record_size - 2))) ||
    fail "record $n does not hold $day_file"
done
echo "   status 0, 3 records (days $days), no day file left"

echo "-- Formatting the manual page"
if command -v groff >/dev/null; then
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warnings: $warnings"
  echo "   groff: no warnings"
elif command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warnings: $warnings"
  echo "   man: no warnings"
else
  echo "   skipped: neither groff nor man is installed"
fi
if command -v lexgrog >/dev/null; then
  lexgrog "$page" >/dev/null || fail "the NAME section cannot be read by whatis/apropos"
fi

if [ "$installed" = 1 ]; then
  echo "-- Removing the package"
  dpkg -r do2zo4
  installed=0
  [ ! -e /usr/bin/do2zo4 ] || fail "/usr/bin/do2zo4 is still there after dpkg -r"
fi
echo "package-check: ok"
