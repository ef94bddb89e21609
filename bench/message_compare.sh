#!/usr/bin/env bash
# Whole-command comparison of the control's four message commands with the
# openssl command on the same 50,000,000-byte code page 936 text, run by
# hand (not in CI):
#   sign:     tallowmark run (SetSourceText + SignSource)
#             vs openssl smime -sign -binary -nodetach -md sha1 | base64 -w 64
#   verify:   tallowmark run (VerifyToResult)
#             vs base64 -d | openssl smime -verify -binary
#   envelope: tallowmark run (SetSourceText + EncryptSource)
#             vs openssl smime -encrypt -binary -rc4 | base64 -w 64
#   open:     tallowmark run (DecryptToResult)
#             vs base64 -d | openssl smime -decrypt -binary
# Each pair runs three times, the two sides alternating, so that a busy
# machine slows both alike. For each operation it prints the median wall
# time and CPU time of each side, the control's median peak memory
# (/usr/bin/time %M) as a multiple of the text, and the median ratio of
# the control's wall time to openssl's. Where libtallowmark.so.1 lies beside
# the command and a C compiler is at hand, the same script also runs through
# the library (bench/library_lines.c: one tm_call per line) in each round,
# and its wall time, ratio to openssl and peak memory are printed too.
#
# Usage: bench/message_compare.sh [path/to/tallowmark [ROUNDS]]
# (default build/release/tallowmark; build it with tools/test.sh or
#  cmake --build build/release --target tallowmark). The inputs (about
#  400 MB in all) live in a temporary folder that is removed at the end;
#  TMPDIR chooses where.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tallowmark=$(realpath "${1:-$root/build/release/tallowmark}")
rounds=${2:-3}
[[ -x $tallowmark ]] || { echo "no tallowmark binary at $tallowmark" >&2; exit 1; }
if [[ ! -x /usr/bin/time ]]; then
  echo "installing GNU time" >&2
  apt-get install -y time >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tallowmark-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077
export TALLOWMARK_HOME=$work/profile
mkdir -p "$TALLOWMARK_HOME"

# A throwaway test PKI; the test keys of Alice (who signs) and of the
# recipient (in the address book and, with her key, in "MY") are taken out
# of their PKCS #12 files for openssl (they stay inside the temporary folder).
"$tallowmark" demo-pki --files "$work/pki" >/dev/null
for who in alice recipient; do
  openssl pkcs12 -in "$work/pki/$who.p12" -passin "file:$work/pki/pkcs12-password" -nocerts -nodes \
    -out "$work/$who.key" 2>/dev/null
done
cat "$work/pki/root.pem" "$work/pki/ca.pem" >"$work/chain.pem"

# The text: 50,000,000 bytes in code page 936, ASCII lines with two Chinese
# characters each; scripts for tallowmark run carry it as a JSON string.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
line = "Tallowmark benchmark line of plain text 签名 0123456789abcdef\n"
size = 50_000_000
line_bytes = len(line.encode("gbk"))
text = line * (size // line_bytes)
text += "x" * (size - len(text.encode("gbk")))
gbk = text.encode("gbk")
assert len(gbk) == size
open(f"{work}/text.gbk", "wb").write(gbk)
for name, method, dn in (("sign", "SignSource", "CN=Alice"),
                         ("envelope", "EncryptSource", "CN=Recipient")):
    with open(f"{work}/{name}.jsonl", "w", encoding="utf-8") as f:
        f.write(json.dumps(["SetSourceText", text], ensure_ascii=False) + "\n")
        f.write(json.dumps([method, dn]) + "\n")
PY
text_bytes=$(stat -c %s "$work/text.gbk")

# The inputs of verify and open are the control's own outputs, for both
# sides; each is checked to give the text back through openssl.
"$tallowmark" run --ui none "$work/sign.jsonl" >"$work/sign.out"
"$tallowmark" run --ui none "$work/envelope.jsonl" >"$work/envelope.out"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
for name, method in (("sign", "VerifyToResult"), ("envelope", "DecryptToResult")):
    lines = open(f"{work}/{name}.out", encoding="utf-8").read().splitlines()
    result = json.loads(lines[-1])
    assert result["status"] == 0, (name, lines[-1][:300])
    out = result["out"]
    open(f"{work}/{name}.b64", "w").write(out)
    with open(f"{work}/{'verify' if name == 'sign' else 'open'}.jsonl", "w") as f:
        f.write(json.dumps([method, out]) + "\n")
PY
rm -f "$work/sign.out" "$work/envelope.out"

# The library's call path, where the library and a compiler are there.
library=$(dirname "$tallowmark")/libtallowmark.so.1
with_library=false
if [[ -e $library ]] && command -v cc >/dev/null &&
  cc -O2 -std=c99 -D_POSIX_C_SOURCE=200809L -I"$root/include" "$root/bench/library_lines.c" \
    "$library" -Wl,-rpath,"$(dirname "$library")" -o "$work/library_lines"; then
  with_library=true
fi

tm_sign() { "$tallowmark" run --ui none "$work/sign.jsonl" >"$work/tm.out"; }
os_sign() {
  openssl smime -sign -binary -nodetach -md sha1 -signer "$work/pki/alice.pem" \
    -inkey "$work/alice.key" -outform DER -in "$work/text.gbk" | base64 -w 64 >"$work/os.out"
}
tm_verify() { "$tallowmark" run --ui none "$work/verify.jsonl" >"$work/tm.out"; }
os_verify() {
  base64 -d "$work/sign.b64" | openssl smime -verify -binary -inform DER \
    -CAfile "$work/chain.pem" -purpose any -out "$work/os.out" 2>/dev/null
}
tm_envelope() { "$tallowmark" run --ui none "$work/envelope.jsonl" >"$work/tm.out"; }
os_envelope() {
  openssl smime -encrypt -binary -rc4 -provider legacy -provider default -outform DER \
    -in "$work/text.gbk" "$work/pki/recipient.pem" | base64 -w 64 >"$work/os.out"
}
tm_open() { "$tallowmark" run --ui none "$work/open.jsonl" >"$work/tm.out"; }
os_open() {
  base64 -d "$work/envelope.b64" | openssl smime -decrypt -binary -inform DER \
    -provider legacy -provider default -recip "$work/pki/recipient.pem" -inkey "$work/recipient.key" \
    -out "$work/os.out"
}

lib_sign() { "$work/library_lines" "$work/sign.jsonl" >"$work/lib.out"; }
lib_verify() { "$work/library_lines" "$work/verify.jsonl" >"$work/lib.out"; }
lib_envelope() { "$work/library_lines" "$work/envelope.jsonl" >"$work/lib.out"; }
lib_open() { "$work/library_lines" "$work/open.jsonl" >"$work/lib.out"; }

# check OP: the outputs of the last pair are sound (the control reports
# status 0; openssl's verified or opened bytes are the text).
check() {
  grep -q '"status":0' "$work/tm.out" ||
    { echo "$1 failed: $(tail -c 300 "$work/tm.out")" >&2; exit 1; }
  if $with_library; then
    grep -q '"status":0' "$work/lib.out" ||
      { echo "$1 through the library failed: $(tail -c 300 "$work/lib.out")" >&2; exit 1; }
  fi
  case $1 in
    verify | open)
      cmp -s "$work/os.out" "$work/text.gbk" || { echo "openssl $1 gave other bytes" >&2; exit 1; } ;;
  esac
}

# measure NAME FUNCTION: appends "seconds kilobytes cpu-seconds" to
# $work/NAME.times.
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.last" bash -c "$(declare -f "$2"); work='$work'; \
tallowmark='$tallowmark'; set -o pipefail; $2"
  awk '{ print $1, $2, $3 + $4 }' "$work/time.last" >>"$work/$1.times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "text: $text_bytes bytes (code page 936), $rounds alternating rounds per operation"
printf '%-9s %8s %8s %8s %8s %8s %11s' operation tm-wall os-wall tm-cpu os-cpu "wall-ratio" "peak(xtext)"
$with_library && printf ' %8s %9s %9s' lib-wall lib-ratio lib-peak
echo
for op in sign verify envelope open; do
  rm -f "$work"/*.times "$work/ratios" "$work/lib-ratios"
  for ((r = 0; r < rounds; ++r)); do
    measure tm "tm_$op"
    measure os "os_$op"
    $with_library && measure lib "lib_$op"
    check "$op"
    paste -d' ' <(tail -n1 "$work/tm.times") <(tail -n1 "$work/os.times") |
      awk '{ print ($4 > 0 ? $1 / $4 : 0) }' >>"$work/ratios"
    if $with_library; then
      paste -d' ' <(tail -n1 "$work/lib.times") <(tail -n1 "$work/os.times") |
        awk '{ print ($4 > 0 ? $1 / $4 : 0) }' >>"$work/lib-ratios"
    fi
  done
  tm_wall=$(cut -d' ' -f1 "$work/tm.times" | median)
  os_wall=$(cut -d' ' -f1 "$work/os.times" | median)
  tm_cpu=$(cut -d' ' -f3 "$work/tm.times" | median)
  os_cpu=$(cut -d' ' -f3 "$work/os.times" | median)
  tm_peak=$(cut -d' ' -f2 "$work/tm.times" | median)
  ratio=$(median <"$work/ratios")
  awk -v op="$op" -v tw="$tm_wall" -v ow="$os_wall" -v tc="$tm_cpu" -v oc="$os_cpu" \
      -v r="$ratio" -v m="$tm_peak" -v n="$text_bytes" 'BEGIN {
    printf "%-9s %7.2fs %7.2fs %7.2fs %7.2fs %8.2f %10.2fx", op, tw, ow, tc, oc, r, m * 1024 / n }'
  if $with_library; then
    lib_wall=$(cut -d' ' -f1 "$work/lib.times" | median)
    lib_peak=$(cut -d' ' -f2 "$work/lib.times" | median)
    lib_ratio=$(median <"$work/lib-ratios")
    awk -v w="$lib_wall" -v r="$lib_ratio" -v m="$lib_peak" -v n="$text_bytes" 'BEGIN {
      printf " %7.2fs %9.2f %8.2fx", w, r, m * 1024 / n }'
  fi
  echo
done
