#!/usr/bin/env bash
# Lints every manual page and fails on any warning: mandoc's -Tlint where it
# is installed, else groff's -ww. Exits 77 (skipped) when neither is.
#   man_lint.sh MAN_DIR
set -euo pipefail
dir=$1
pages=("$dir"/*.[0-9])
if command -v mandoc > /dev/null; then
  out=$(mandoc -Tlint -Wwarning "${pages[@]}" 2>&1) || true
elif command -v groff > /dev/null; then
  out=$(for p in "${pages[@]}"; do groff -mdoc -ww -z "$p" 2>&1; done)
else
  echo "neither mandoc nor groff is installed"
  exit 77
fi
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "${#pages[@]} pages lint clean"
