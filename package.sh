#!/usr/bin/env bash
# Set up, build (Release, in build-package) and make the Debian package; lintian checks it.
# The last line printed is the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDMORA_SANITIZE=OFF \
  -DBUILD_TESTING=OFF
cmake --build build-package
rm -f build-package/vidmora_*.deb
(cd build-package && cpack -G DEB >&2)
deb=$(ls "$PWD"/build-package/vidmora_*.deb)
# Errors fail the packaging; warnings are shown.
lintian --fail-on error "$deb" >&2 || {
  echo "lintian found errors in $deb" >&2
  exit 1
}
echo "$deb"
