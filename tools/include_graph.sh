#!/usr/bin/env bash
# Prints the include graph of src/ between folders as Graphviz dot text: an
# edge A -> B for every folder A with a file that includes a header of B,
# labelled with how many #include lines do. Folders with no edge to another
# are listed alone. Reads the working tree, or a revision when one is given.
#   bash tools/include_graph.sh [REVISION] | dot -Tsvg > includes.svg
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-}
if [[ -n $rev ]]; then
  mapfile -t folders < <(git ls-tree -d --name-only "$rev" src/ | sed 's|^src/||')
  lines=$(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' "$rev" -- src |
    sed -E "s|^$rev:||")
else
  mapfile -t folders < <(find src -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
  lines=$(git grep -n --untracked -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' -- src)
fi
echo "digraph includes {"
echo "  rankdir=BT;"
for f in "${folders[@]}"; do echo "  \"$f\";"; done
# file:line:#include "target/header.h"  ->  "from target"
printf '%s\n' "$lines" |
  sed -nE 's|^src/([a-z0-9_]+)/[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z0-9_]+)/.*|\1 \2|p' |
  awk '$1 != $2' | sort | uniq -c |
  awk '{ printf "  \"%s\" -> \"%s\" [label=%d];\n", $2, $3, $1 }'
echo "}"
