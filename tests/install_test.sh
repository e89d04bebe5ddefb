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

# The spotter the same way: its header and the two it includes, an archive
# that carries the model reader, the features and the HTK layer, found by
# CMake and by pkg-config.
test -f "$work/prefix/include/spotter/spotter.h"
test -f "$work/prefix/include/spotter/models/hmm.h"
test -f "$work/prefix/include/spotter/htk/error.h"
spotlib=$(find "$work/prefix" -name libspotter.a)
nm -C "$spotlib" | grep "T spot::Spotter::push" > /dev/null
nm -C "$spotlib" | grep "T models::read_models_folder" > /dev/null
nm -C "$spotlib" | grep "T models::FeatureStream::push" > /dev/null
test -z "$(find "$work/prefix" -name 'libmodels*')"
# The same segments twice: the models' features, then raw USER frames.
spotted=$(printf 'rest 0 20 22\nwave 20 30 32\nrest 30 50 50\nrest 0 20 22\nwave 20 30 32\nrest 30 50 50')
cmake -S "$source/tests/spot_consumer" -B "$work/spot_consumer" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
cmake --build "$work/spot_consumer" > /dev/null
mkdir "$work/spot_run"
test "$(cd "$work/spot_run" && "$work/spot_consumer/consumer")" = "$spotted"
if command -v pkg-config > /dev/null; then
  flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig" \
          pkg-config --cflags --libs spotter)
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 "$source/tests/spot_consumer/consumer.cc" $flags -o "$work/spot_pc"
  rm -rf "$work/spot_run/MODELS"
  test "$(cd "$work/spot_run" && "$work/spot_pc")" = "$spotted"
fi
echo "installed tree complete; framekeep and the spotter build and run against it"
