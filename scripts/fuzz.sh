#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang into build-fuzz and runs each for SECONDS
# (default 10), keeping what it finds interesting in build-fuzz/corpus/NAME for the next run.
# A crash stops the run with the fuzzer's report and the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
jobs="${JOBS:-$(nproc)}"
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCITAC_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}" >/dev/null
for name in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -artifact_prefix="build-fuzz/$name-")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  log="build-fuzz/$name.log"
  if "build-fuzz/fuzz/$name" "${options[@]}" "$corpus" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$log" || echo 'done') in ${seconds}s"
  else
    tail -n 40 "$log"
    echo "fuzz $name: FAILED (input kept as build-fuzz/$name-*)" >&2
    exit 1
  fi
done
