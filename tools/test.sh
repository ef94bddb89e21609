#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (release build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# TALLOWMARK_WERROR=ON (as CI sets it) turns warnings into errors.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTALLOWMARK_WERROR="${TALLOWMARK_WERROR:-OFF}" >/dev/null
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j2 "$@"
