#!/usr/bin/env bash
# Converts a fresh copy of the sample directory and shows what came out.
set -euo pipefail
sample=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cp -p "$sample"/* "$work"/
cd "$work"
echo "Day files before the run:"; ls -l
"$DO2ZO4" || true
echo
echo "After the run:"; ls -l
