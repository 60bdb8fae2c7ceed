#!/usr/bin/env bash
# Builds citac and starts it with the built-in simulated counter on COM1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build && exec ./citac --simulate "$@"
