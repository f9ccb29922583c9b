#!/usr/bin/env bash
# The dependency rule, checked: only host/ and fake/ (and the programs that choose between them:
# main.cc, the tests, the benchmarks, the fuzz targets) may reach the real machine or name an
# implementation. Everywhere else in src/, an angle-bracket include is a C++ standard library
# header from the list below, and no quoted include starts with host/ or fake/. The record
# formats are pure: they include nothing of the platform. Prints each offence; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."

# The standard headers a subsystem may use: containers, algorithms, numbers, strings. Left out
# on purpose, though standard: what reaches files, streams, the terminal, signals, threads or
# clocks (<cstdio>, <fstream>, <iostream>, <filesystem>, <csignal>, <thread>, <chrono>, ...).
allowed=(algorithm any array bit bitset cassert cctype cerrno cfloat charconv cinttypes climits
         cmath compare concepts cstddef cstdint cstdlib cstring deque exception expected
         functional initializer_list iterator limits list map memory new numbers numeric optional
         queue ranges ratio set span stack stdexcept string string_view system_error tuple
         type_traits typeinfo unordered_map unordered_set utility variant vector version)

status=0
while IFS= read -r file; do
  case "$file" in
    src/host/*|src/fake/*|src/main.cc) continue ;;
  esac
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      ok=0
      for a in "${allowed[@]}"; do [ "$header" = "$a" ] && ok=1 && break; done
      if [ $ok = 0 ]; then
        echo "$file:$line: <$header> is not on the list of standard headers a subsystem may use"
        status=1
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"((host|fake)/[^\"]*)\" ]]; then
      echo "$file:$line: \"${BASH_REMATCH[1]}\": only main.cc and the tests choose an implementation"
      status=1
    elif [[ $file == src/formats/* && $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" &&
            ${BASH_REMATCH[1]} != formats/* ]]; then
      echo "$file:$line: \"${BASH_REMATCH[1]}\": the record formats use nothing outside formats/"
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard 'src/*.h' 'src/*.cc')

if [ $status = 0 ]; then
  echo "Includes: every subsystem uses the platform interfaces and the standard library only"
fi
exit $status
