#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (release build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j2 "$@"
