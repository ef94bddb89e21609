#!/usr/bin/env bash
# Sets up, builds and runs the demo: a throwaway profile with a test PKI and
# a form signed, verified and taken apart.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tallowmark
./build/release/tallowmark demo
