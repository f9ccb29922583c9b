#!/usr/bin/env bash
# Converts a fresh copy of the sample directory and shows what came out. The sample itself is
# never touched: the program runs in a copy under the build tree.
set -uo pipefail
sample=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cp -p "$sample"/* "$work"/
cd "$work" || exit 1
echo "Converting the sample in $work:"
ls -l
"$DO2ZO4"
status=$?
echo
echo "do2zo4 ended with status $status. The directory now holds:"
ls -l
if [ -f ma.dat ]; then
  size=$(stat -c %s ma.dat)
  echo "ma.dat: $size bytes, $((size / 4357)) records of 4,357 bytes:"
  for ((n = 0; n < size / 4357; n++)); do
    day=$(od -A n -t d2 -j $((n * 4357)) -N 2 ma.dat | tr -d ' ')
    echo "  record $((n + 1)): day $day"
    for ((j = 0; j < 65; j++)); do
      slot=$(dd if=ma.dat bs=67 skip=0 count=1 iflag=skip_bytes skip=$((n * 4357 + 2 + j * 67)) \
               status=none | tr -d '\0' | sed 's/ *$//')
      [ -n "$slot" ] && echo "    slot $((j + 1)): $slot"
    done
  done
fi
exit "$status"
