#!/usr/bin/env bash
# Runs the whole chain on the sample recordings: gestconv on every example,
# then collate over the label files it wrote, into a fresh output folder.
#   examples/run_samples.sh [BUILD_DIR [OUTPUT_DIR]]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/sample-output}
gestconv=$build/converter/gestconv
collate=$build/mlf/collate

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$out"
: > labfiles
count=0
for dir in "$here"/recordings/*/; do
  gesture=$(basename "$dir")
  # gestconv reads GESTURE/NAME and GESTURE/time_NAME and writes NAME.ext and
  # NAME.lab where it runs, so the recordings are linked in here for the run.
  ln -s "$dir" "$gesture"
  for data in "$dir"*; do
    name=$(basename "$data")
    case $name in time_*) continue ;; esac
    status=0
    "$gestconv" "$gesture" "$gesture/$name" > "$name.log" || status=$?
    if [ "$status" -ne 1 ]; then  # gestconv ends a conversion with status 1
      echo "gestconv failed on $gesture/$name (exit status $status):" >&2
      cat "$name.log" >&2
      exit 1
    fi
    echo "$name.lab" >> labfiles
    count=$((count + 1))
  done
  rm "$gesture"
done
"$collate"
echo "Converted $count sample examples into $out:"
echo "  parameter files  $out/*.ext"
echo "  label files      $out/*.lab (listed in $out/labfiles)"
echo "  gestconv output  $out/*.log"
echo "  master labels    $out/labels.mlf"
