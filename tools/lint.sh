#!/usr/bin/env bash
# Checks the format (clang-format, .clang-format) of src/, tests/, bench/
# and fuzz/, that each folder of src/ includes only its own folder and the
# layers below it (the tables of DEVELOPERS.md), and runs clang-tidy
# (.clang-tidy, tests/.clang-tidy) over src/ and tests/ with the compile
# commands of a build folder (default build/release; configured if missing).
# Exits non-zero on format drift, an upward include or any clang-tidy finding.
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

echo "-- include direction"
# The layer tables of DEVELOPERS.md, rows such as
#   | `tallowmark_forms` | certificates | ... |   or   | `src/ui_qt` | platform | ... |
# give each folder of src/ the folders it builds on; a folder may include
# itself and everything below those, transitively.
declare -A below=()
while IFS=$'\t' read -r folder links; do
  below[$folder]=$links
done < <(sed -nE 's/^ *\| `(tallowmark_|src\/)([a-z0-9_]+)` \| ([^|]*)\|.*/\2\t\3/p' DEVELOPERS.md)
declare -A allowed=()
for folder in "${!below[@]}"; do
  reach=" $folder " todo=($folder)
  while ((${#todo[@]} > 0)); do
    next=${todo[0]}
    todo=("${todo[@]:1}")
    for link in ${below[$next]//,/ }; do
      link=${link//\`/}
      [[ -d src/$link && $reach != *" $link "* ]] || continue
      reach+="$link "
      todo+=("$link")
    done
  done
  allowed[$folder]=$reach
done
mapfile -t own < <(git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.h')
violations=0
for file in "${own[@]}"; do
  folder=${file#src/}
  folder=${folder%%/*}
  if [[ -z ${allowed[$folder]:-} ]]; then
    echo "$file: src/$folder is in no layer table of DEVELOPERS.md"
    violations=$((violations + 1))
    continue
  fi
  while IFS=: read -r line text; do
    target=${text#*\"}
    target=${target%%/*}
    [[ -d src/$target && ${allowed[$folder]} != *" $target "* ]] || continue
    echo "$file:$line: src/$folder may not include $target/ (only:${allowed[$folder]})"
    echo "    $text"
    violations=$((violations + 1))
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' "$file" || true)
done
if ((violations > 0)); then
  echo "include direction: $violations violation(s)"
  status=1
else
  echo "include direction: every include goes to its own folder or below"
fi

echo "-- clang-tidy"
if [[ ! -f "$build/compile_commands.json" ]]; then
  cmake -S . -B "$build" -G Ninja -DTALLOWMARK_BENCH=OFF >/dev/null
fi
mapfile -t sources < <(git ls-files 'src/*.cpp')
# The tests too (tests/.clang-tidy): those the build folder compiles, since
# the desktop module's tests are only there where Qt is.
while IFS= read -r test; do
  grep -qF "\"$PWD/$test\"" "$build/compile_commands.json" && sources+=("$test")
done < <(git ls-files 'tests/*.cpp')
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
