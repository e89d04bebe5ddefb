#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a temporary folder and runs the
# programs from there. Exits 77 (skipped) without cpack's Debian tools.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log") ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name '*.deb')
test -n "$deb" || { echo "no .deb made"; exit 1; }
# The dependencies come from the programs' shared libraries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case $depends in *libc6*) ;; *) echo "no libc6 among the dependencies"; exit 1 ;; esac
case $depends in *libcairo2*) ;; *) echo "no libcairo2 among the dependencies"; exit 1 ;; esac
if [ -n "${GESTURE_HTK_PYTHON:-}" ]; then
  for p in "python3 (>= " python3-numpy; do
    case $depends in *"$p"*) ;; *) echo "no $p among the dependencies"; exit 1 ;; esac
  done
fi
test -n "$(dpkg-deb -f "$deb" Description)"
dpkg-deb -x "$deb" "$work/root"
bash "$source/tests/installed_tree.sh" "$work/root/usr" "$source"
echo "the package unpacks and runs"
