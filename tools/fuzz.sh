#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for N seconds
# (default 30), seeded from fuzz/corpus/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLOWMARK_FUZZ=ON -DTALLOWMARK_BENCH=OFF >/dev/null
shopt -s nullglob
fuzzers=(fuzz/*_fuzzer.cpp)
if ((${#fuzzers[@]} == 0)); then
  echo "no fuzzers yet"
  exit 0
fi
targets=()
for f in "${fuzzers[@]}"; do targets+=("$(basename "$f" .cpp)"); done
cmake --build build/fuzz --target "${targets[@]}"
for name in "${targets[@]}"; do
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds=("fuzz/corpus/$name")
  echo "-- $name for ${seconds}s"
  "build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
done
