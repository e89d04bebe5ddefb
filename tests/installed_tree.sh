#!/usr/bin/env bash
# Checks an installed tree and runs the programs from it on the samples;
# when GESTURE_HTK_PYTHON names the interpreter the Python module is built
# for, imports the module from the tree and reads the set with it.
#   installed_tree.sh PREFIX SOURCE_DIR
set -euo pipefail
prefix=$1 source=$2
for program in gestconv collate gestkit framekeep_replay; do
  test -x "$prefix/bin/$program" || { echo "missing: bin/$program"; exit 1; }
done
for page in man1/gestconv.1 man1/collate.1 man1/gestkit.1 man1/framekeep_replay.1 \
            man3/framekeep.3 man3/spotter.3; do
  test -f "$prefix/share/man/$page" || { echo "missing: share/man/$page"; exit 1; }
done
test -f "$prefix/share/doc/gesture_htk/README.md" || { echo "missing: the README"; exit 1; }
test -f "$prefix/include/framekeep/frame_store.h"
test -f "$(find "$prefix" -name libframekeep.a)"
test -f "$(find "$prefix" -name framekeep.pc)"
test -f "$(find "$prefix" -name framekeepConfig.cmake)"
test -f "$prefix/include/spotter/spotter.h"
test -f "$(find "$prefix" -name libspotter.a)"
test -f "$(find "$prefix" -name spotter.pc)"
test -f "$(find "$prefix" -name spotterConfig.cmake)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The corpus builder on the shipped samples.
"$prefix/bin/gestkit" build --quiet "$source/examples/recordings" "$work/set" > "$work/build.out"
grep -q "24 converted, 0 up to date, 0 failed" "$work/build.out"
test "$(head -1 "$work/set/labels.mlf")" = "#!MLF!#"
"$prefix/bin/gestkit" check "$work/set" > /dev/null
# The single-file converter, as users run it, gives the same files.
mkdir "$work/one"
ln -s "$source/examples/recordings/wave" "$work/one/wave"
status=0
(cd "$work/one" && "$prefix/bin/gestconv" wave wave/wave01 > /dev/null) || status=$?
test "$status" -eq 1
cmp "$work/one/wave01.ext" "$work/set/wave01.ext"
cmp "$work/one/wave01.lab" "$work/set/wave01.lab"
# The replay program writes an example through the library.
(cd "$work" && { for i in $(seq 21); do echo "$i 0.5"; done; echo "write 0 1 2"; } |
  "$prefix/bin/framekeep_replay" --vec 2 > /dev/null 2>&1)
test "$(cat "$work/0_00001_000002.lab")" = "0   7007007   lineup"
# The Python module, from the tree alone, on the set the installed gestkit made.
if [ -n "${GESTURE_HTK_PYTHON:-}" ]; then
  test -f "$prefix/share/man/man3/gesture_htk.3" || { echo "missing: man3/gesture_htk.3"; exit 1; }
  modules="$prefix/lib/python3/dist-packages"
  (cd "$work" && PYTHONPATH="$modules" "$GESTURE_HTK_PYTHON" -s -c '
import sys, gesture_htk
assert gesture_htk.__file__.startswith(sys.argv[1] + "/"), gesture_htk.__file__
examples = gesture_htk.load_set("set")
assert [e.name for e in examples] == [g + "%02d" % i for g in ("grab", "point", "rest", "wave")
                                      for i in range(1, 7)]
assert gesture_htk.read_param("set/wave01.ext")[1].shape == (38, 16)
' "$modules") || { echo "the Python module does not import and read from $modules"; exit 1; }
fi
echo "the installed programs run from $prefix"
