#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the tree and runs the
# installed programs from it, then builds and runs a capture program against
# the library through find_package and through pkg-config.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
bash "$source/tests/installed_tree.sh" "$work/prefix" "$source"
test -f "$work/prefix/include/framekeep/frame_store.h"
test -f "$work/prefix/include/framekeep/htk_data_vector.h"
# The HTK layer lives inside the archive: nothing else is installed for it.
lib=$(find "$work/prefix" -name libframekeep.a)
nm -C "$lib" | grep "T htk::encode_header" > /dev/null
test -z "$(find "$work/prefix" -name 'libhtk*')"

cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
cmake --build "$work/consumer" > /dev/null
(cd "$work" && "$work/consumer/consumer" 2> /dev/null)
test "$(cat "$work/0_00001_000002.lab")" = "0   7007007   lineup"
test "$(stat -c %s "$work/0_00001_000002.ext")" = $((12 + 21 * 64))

if command -v pkg-config > /dev/null; then
  flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig" \
          pkg-config --cflags --libs framekeep)
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 "$source/tests/consumer/consumer.cc" $flags -o "$work/consumer_pc"
  rm -f "$work"/0_00001_000002.*
  (cd "$work" && "$work/consumer_pc" 2> /dev/null)
  test -f "$work/0_00001_000002.lab"
fi
echo "installed tree complete; framekeep builds and runs against it"
