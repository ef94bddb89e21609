#!/usr/bin/env bash
# The installed library from C: `cmake --install` into a temporary root, a
# C99 program built with what pkg-config says there, signing a text with a
# throwaway test PKI; and the library exports nothing but tm_ functions.
# Usage: installed_library_test.sh BUILD_DIR SIGN_TEXT_C
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/tallowmark-installed-XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root

# Every file an install writes lands under its root: with `--prefix ROOT`
# and with `DESTDIR=ROOT` (the configured prefix under it). CMake lists what
# it wrote in install_manifest.txt (a DESTDIR install without DESTDIR in
# front); the listing must name exactly the files found under the root, so a
# file written anywhere else fails the test.
check_under() {
  local what=$1 under=$2 destdir=$3 manifest="$build/install_manifest.txt" outside missing
  [[ -s $manifest ]] || { echo "$what: cmake --install wrote no install_manifest.txt"; exit 1; }
  outside=$(sed "s|^|$destdir|" "$manifest" | grep -v "^$under/" || true)
  [[ -z $outside ]] || { echo "$what: installed outside $under:"; echo "$outside"; exit 1; }
  missing=$(comm -3 <(sed "s|^|$destdir|" "$manifest" | sort -u) <(find "$under" ! -type d | sort))
  [[ -z $missing ]] || { echo "$what: the installed files are not the files under $under:"; echo "$missing"; exit 1; }
  echo "$what: $(sort -u "$manifest" | wc -l) files, all under $under"
}
DESTDIR="$work/staged" cmake --install "$build" >/dev/null
check_under "DESTDIR install" "$work/staged" "$work/staged"
cmake --install "$build" --prefix "$root" >/dev/null
check_under "--prefix install" "$root" ""
pc=$(find "$root" -name tallowmark.pc -print -quit)
[[ -n $pc ]] || { echo "no tallowmark.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for file in "$root/bin/tallowmark" "$root/include/tallowmark.h" "$libdir/libtallowmark.so.1" \
            "$libdir/libtallowmark.so"; do
  [[ -e $file ]] || { echo "not installed: $file"; exit 1; }
done
soname=$(objdump -p "$libdir/libtallowmark.so.1" | awk '$1 == "SONAME" {print $2}')
[[ $soname == libtallowmark.so.1 ]] || { echo "soname is '$soname'"; exit 1; }

# Only tm_ functions are exported.
exported=$(nm -D --defined-only "$libdir/libtallowmark.so.1" | awk '{print $NF}')
others=$(grep -v '^tm_' <<<"$exported" || true)
[[ -z $others ]] || { echo "exported besides tm_*:"; echo "$others" | head -20; exit 1; }
for name in tm_abi_version tm_control_create tm_control_destroy tm_call tm_free tm_control_set_ui; do
  grep -qx "$name" <<<"$exported" || { echo "not exported: $name"; exit 1; }
done

# The header and the library as pkg-config gives them, from C99.
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs tallowmark)
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/sign_text" "$source" $flags
# The header also compiles as C++.
printf '#include <tallowmark.h>\nint main() { return tm_abi_version() == 1 ? 0 : 1; }\n' > "$work/abi.cpp"
c++ -std=c++17 -Wall -Werror -o "$work/abi" "$work/abi.cpp" $flags
LD_LIBRARY_PATH=$libdir "$work/abi"

# A throwaway profile with the test PKI, then a text signed by one of its
# signers and verified.
export TALLOWMARK_HOME=$work/home TALLOWMARK_SETTINGS=$work/none.reg
unset TALLOWMARK_UI TALLOWMARK_UI_LOG
"$root/bin/tallowmark" demo-pki --json > "$work/pki.json"
dn=$(python3 -c '
import json, sys
pki = json.load(open(sys.argv[1]))
alice = next(m for m in pki["certificates"] if m["name"] == "alice" and m["hasKey"])
print(next(p.strip() for p in alice["subject"].split(",") if p.strip().startswith("CN=")))
' "$work/pki.json")
status=0
LD_LIBRARY_PATH=$libdir "$work/sign_text" "$dn" "我同意支付 1,280.00 元" > "$work/replies" || status=$?
[[ $status == 0 ]] || { echo "sign_text exit $status"; cat "$work/replies"; exit 1; }
grep -q '^{"method":"SignData","status":0,"out":"MII' "$work/replies" || { cat "$work/replies"; exit 1; }
grep -qx '{"method":"VerifyData","status":0}' "$work/replies" || { cat "$work/replies"; exit 1; }
echo "installed library: signed and verified as $dn; exports: $(tr '\n' ' ' <<<"$exported")"
