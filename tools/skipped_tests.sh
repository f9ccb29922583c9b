#!/usr/bin/env bash
# Lists the tests the last test run in a build directory skipped, each with the reason it gave:
# ctest names them only, and shows why under `ctest -V` alone. ctest runs this after every test
# run (CTestCustom.cmake in the build directory); it can also be run by hand.
# Usage: tools/skipped_tests.sh [BUILD_DIR]   (default build/)
set -euo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
# While ctest runs this, the log of the run in hand is still being written under a temporary
# name, complete up to its end; ctest renames it when it ends.
if [ -f "$log.tmp" ] && { [ ! -f "$log" ] || [ "$log.tmp" -nt "$log" ]; }; then log=$log.tmp; fi
[ -f "$log" ] || exit 0

# ctest's log holds, for each test, its name, its output and how ctest judged it; GoogleTest
# prints the reason of a skip between "FILE:LINE: Skipped" and "[  SKIPPED ] NAME", followed by
# the test's trace, if any.
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Test: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
    reason = ""
    inReason = 0
    next
  }
  /: Skipped$/ { inReason = 1; reason = ""; next }
  /^\[  SKIPPED \] / || /^Google Test trace:$/ || /^<end of output>$/ { inReason = 0; next }
  inReason { reason = reason == "" ? $0 : reason "; " $0; next }
  /^Skip regular expression found in output/ {
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
  }
' "$log" | LC_ALL=C sort)
[ -n "$skipped" ] || exit 0
count=$(wc -l <<<"$skipped")
echo
if [ "$count" = 1 ]; then echo "Why 1 test was skipped:"; else echo "Why $count tests were skipped:"; fi
echo "$skipped"
