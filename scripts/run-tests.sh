#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the main build with ctest, then the
# daemon's unit and component tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/run-tests.sh            (as root: the end-to-end tests make network namespaces)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVOREN_SANITIZE=ON \
      -DTALVOREN_BUILD_FUZZERS=OFF -DTALVOREN_BUILD_BENCH=OFF -DTALVOREN_BUILD_APP=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -L daemon
