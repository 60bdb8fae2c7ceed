#!/usr/bin/env bash
# Builds everything from scratch under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check_layers.sh
rm -rf build-test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCITAC_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
cd build-test && ctest --output-on-failure -j"$(nproc)" --timeout 300
