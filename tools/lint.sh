#!/usr/bin/env bash
# Checks the format (clang-format, .clang-format) of src/, tests/, bench/
# and fuzz/, and runs clang-tidy (.clang-tidy) over src/ with the compile
# commands of a build folder (default build/release; configured if missing).
# Exits non-zero on format drift or on any clang-tidy finding.
#   bash tools/lint.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
jobs=${LINT_JOBS:-2}

status=0
echo "-- clang-format"
mapfile -t formatted < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'fuzz/*.cpp' 'include/*.h')
if ! clang-format --dry-run --Werror "${formatted[@]}"; then
  status=1
fi

echo "-- clang-tidy"
if [[ ! -f "$build/compile_commands.json" ]]; then
  cmake -S . -B "$build" -G Ninja -DTALLOWMARK_BENCH=OFF >/dev/null
fi
mapfile -t sources < <(git ls-files 'src/*.cpp')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>/dev/null || true
# A finding in a header is reported once per file that includes it.
findings=$({ grep -E '^/.*: (warning|error):' "$log" || true; } | sort -u | wc -l)
if ((findings > 0)); then
  grep -E '^/.*: (warning|error):' "$log" | sort -u
  echo "clang-tidy: $findings finding(s)"
  status=1
else
  echo "clang-tidy: no findings"
fi
exit $status
