#!/usr/bin/env bash
# Builds citac, its simulator and the help file (nothing else) and starts citac with the
# built-in simulated counter on COM1. JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target citac citac-sim citac_help_file
cd build && exec ./citac --simulate "$@"
