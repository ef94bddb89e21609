#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for N seconds
# (default 30), seeded from fuzz/corpus/<name>, two at a time (one per core).
# A fuzzer that finds a fault prints its whole report and leaves the input
# as build/fuzz/<name>-crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
parallel=${FUZZ_JOBS:-2}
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

run_one() {
  local name=$1 corpus="build/fuzz/corpus/$1" seeds=()
  mkdir -p "$corpus"
  [[ -d "fuzz/corpus/$name" ]] && seeds=("fuzz/corpus/$name")
  "build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/fuzz/$name-" \
    "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1
}

failed=()
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
  batch=("${targets[@]:i:parallel}")
  pids=()
  for name in "${batch[@]}"; do
    echo "-- $name for ${seconds}s"
    run_one "$name" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    name=${batch[$j]}
    if wait "${pids[$j]}"; then
      echo "-- $name done"
      grep -E "^(Done|stat::)" "build/fuzz/$name.log" || true
    else
      echo "-- $name FAILED"
      cat "build/fuzz/$name.log"
      failed+=("$name")
    fi
  done
done
if ((${#failed[@]})); then
  echo "fuzzers that found faults: ${failed[*]}"
  exit 1
fi
