#!/usr/bin/env bash
# Set up, build and start Vidmora from its program folder (build/bin).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIDMORA_SANITIZE=OFF -DBUILD_TESTING=OFF
cmake --build build
exec build/bin/vidmora "$@"
