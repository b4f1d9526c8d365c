#!/usr/bin/env bash
# Set up, build (with AddressSanitizer and UndefinedBehaviorSanitizer) and run every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# The fuzz targets: a second build with clang and libFuzzer (only tests/fuzz and what it links),
# each target run for a few seconds.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVIDMORA_SANITIZE=ON -DVIDMORA_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz --target vidmora_fuzz
ctest --test-dir build-fuzz --output-on-failure --timeout 120

# core/ and its tests once more, configured without Qt Gui and Widgets: an include of theirs
# below ui/ fails here. No sanitizers: build-test runs the same tests with them.
cmake -S . -B build-core -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DVIDMORA_CORE_ONLY=ON
cmake --build build-core
ctest --test-dir build-core --output-on-failure --timeout 600 --parallel 2 "$@"

# Everything else, two at a time: each GoogleTest case is a test of its own, and tests that share
# a port, a display, the capture or the encoder processes take a lock (RESOURCE_LOCK) first.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIDMORA_SANITIZE=ON -DBUILD_TESTING=ON
cmake --build build-test
ctest --test-dir build-test --output-on-failure --timeout 600 --parallel 2 "$@"
