#!/usr/bin/env bash
# Sets up, builds and runs the demo: a throwaway profile with a test PKI and
# a form signed, verified and taken apart.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# Configured exactly as tools/test.sh configures it, so either command may
# come first in the same build folder.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTALLOWMARK_WERROR="${TALLOWMARK_WERROR:-OFF}" >/dev/null
cmake --build build/release --target tallowmark
./build/release/tallowmark demo
