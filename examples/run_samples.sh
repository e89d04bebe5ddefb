#!/usr/bin/env bash
# Runs the whole chain on the sample recordings: gestconv on every example,
# then collate over the label files it wrote, into an output folder.
#   examples/run_samples.sh [BUILD_DIR [OUTPUT_DIR]]
# OUTPUT_DIR (BUILD_DIR/sample-output when not given) is new or empty, or a
# folder this script made earlier (it holds the file .run_samples, or only
# the files an earlier run writes), which is then replaced whole. Any other
# folder, or anything that is not a folder, is refused with exit status 2:
# the script never removes what it did not make. The outputs are made in a
# fresh folder beside OUTPUT_DIR and moved into place only when every step
# has worked, so a failed run (exit status 1) leaves OUTPUT_DIR as it was.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/sample-output}
gestconv=$build/converter/gestconv
collate=$build/collate/collate
marker=.run_samples

refuse() {
  echo "run_samples.sh: $out: $1" >&2
  exit 2
}

# The names of the sample examples, one a line.
sample_names() {
  for data in "$here"/recordings/*/*; do
    case $(basename "$data") in time_*) ;; *) basename "$data" ;; esac
  done
}

# True when the folder holds only what a run of this script writes: the
# outputs of a run made before the marker existed.
holds_only_sample_outputs() {
  local names entry
  names=$(sample_names)
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    entry=$(basename "$entry")
    case $entry in
      labfiles | labels.mlf) ;;
      *.ext | *.lab | *.log) grep -qxF -- "${entry%.*}" <<< "$names" || return 1 ;;
      *) return 1 ;;
    esac
  done
}

# What OUTPUT_DIR is: new, empty (filled in place) or the script's own
# (replaced); anything else is refused.
kind=new
if [ -L "$out" ]; then
  refuse "is a symbolic link; give a new or empty folder"
elif [ -e "$out" ]; then
  [ -d "$out" ] || refuse "exists and is not a folder; give a new or empty folder"
  out=$(cd "$out" && pwd)
  [ "$out" != / ] || refuse "is the root folder"
  if [ -e "$out/$marker" ] || { [ -n "$(ls -A "$out")" ] && holds_only_sample_outputs "$out"; }; then
    kind=own
  elif [ -z "$(ls -A "$out")" ]; then
    kind=empty
  else
    refuse "is not empty and was not made by this script; give a new or empty folder"
  fi
fi
parent=$(dirname "$out")
mkdir -p "$parent"
parent=$(cd "$parent" && pwd)
out=$parent/$(basename "$out")

# The fresh folder the run works in, beside OUTPUT_DIR; removed unless the
# run completes.
work=$(mktemp -d "$parent/.$(basename "$out").new.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod "$(umask -S)" "$work"
echo "made by examples/run_samples.sh" > "$work/$marker"

cd "$work"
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
"$collate" || { echo "collate failed (exit status $?)" >&2; exit 1; }
cd "$parent"

# Into place: a new folder is renamed; an empty one receives the files; the
# script's own earlier folder is moved aside, replaced, then removed.
case $kind in
  new) mv "$work" "$out" ;;
  empty)
    mv "$work"/* "$work/$marker" "$out"/
    rmdir "$work"
    ;;
  own)
    aside=$(mktemp -d "$parent/.$(basename "$out").old.XXXXXX")
    mv "$out" "$aside/"
    mv "$work" "$out"
    rm -rf "$aside"
    ;;
esac
trap - EXIT

echo "Converted $count sample examples into $out:"
echo "  parameter files  $out/*.ext"
echo "  label files      $out/*.lab (listed in $out/labfiles)"
echo "  gestconv output  $out/*.log"
echo "  master labels    $out/labels.mlf"
