#!/usr/bin/env bash
# What CI runs: the Release build (warnings are errors there too), a short fuzz run when clang++
# is there, then everything built from scratch under AddressSanitizer and
# UndefinedBehaviorSanitizer in the default build type and every test run. JOBS sets the
# build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/check_layers.sh
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$jobs" >/dev/null
if command -v clang++ >/dev/null; then JOBS="$jobs" scripts/fuzz.sh 5; fi
rm -rf build-test
# The default build type: optimised, where the compiler's warnings reach furthest.
cmake -S . -B build-test -DCITAC_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"
cd build-test && ctest --output-on-failure -j"$jobs" --timeout 300
