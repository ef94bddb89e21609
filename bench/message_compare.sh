#!/usr/bin/env bash
# Whole-command comparison of the control's signing and verification with
# the openssl command on the same 50 MB text, run by hand (not in CI):
#   sign:   tallowmark run (SetSourceText + SignSource)
#           vs openssl smime -sign -binary -nodetach -md sha1 | base64 -w 64
#   verify: tallowmark run (VerifyToResult)
#           vs base64 -d | openssl smime -verify
# For each pair it prints wall time, peak memory (/usr/bin/time %M) and the
# ratio of the control's figure to openssl's.
#
# Usage: bench/message_compare.sh [path/to/tallowmark]
# (default build/release/tallowmark; build it with tools/test.sh or
#  cmake --build build/release --target tallowmark)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tallowmark=$(realpath "${1:-$root/build/release/tallowmark}")
[[ -x $tallowmark ]] || { echo "no tallowmark binary at $tallowmark" >&2; exit 1; }
if [[ ! -x /usr/bin/time ]]; then
  echo "installing GNU time" >&2
  apt-get install -y time >/dev/null
fi

work=$(mktemp -d /tmp/tallowmark-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
umask 077
export TALLOWMARK_HOME=$work/profile
mkdir -p "$TALLOWMARK_HOME"

# A throwaway test PKI; Alice's test key is taken out of her PKCS #12 file
# for openssl (it stays inside the temporary folder).
"$tallowmark" demo-pki --files "$work/pki" >/dev/null
openssl pkcs12 -in "$work/pki/alice.p12" -passin "file:$work/pki/pkcs12-password" -nocerts -nodes \
  -out "$work/alice.key" 2>/dev/null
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
with open(f"{work}/sign.jsonl", "w", encoding="utf-8") as f:
    f.write(json.dumps(["SetSourceText", text], ensure_ascii=False) + "\n")
    f.write(json.dumps(["SignSource", "CN=Alice"]) + "\n")
PY
text_bytes=$(stat -c %s "$work/text.gbk")

# measure NAME COMMAND...: runs the command under /usr/bin/time, records
# "seconds kilobytes" in $work/NAME.time.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/$name.time" "$@"
}

measure tm_sign "$tallowmark" run --ui none "$work/sign.jsonl" >"$work/sign.out"
measure os_sign sh -c "openssl smime -sign -binary -nodetach -md sha1 -signer '$work/pki/alice.pem' \
  -inkey '$work/alice.key' -outform DER -in '$work/text.gbk' | base64 -w 64 >'$work/openssl.b64'"

# The verification input is the control's own signature, for both sides.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
lines = open(f"{work}/sign.out", encoding="utf-8").read().splitlines()
result = json.loads(lines[-1])
assert result["status"] == 0, result
sig = result["out"]
open(f"{work}/sig.b64", "w").write(sig)
with open(f"{work}/verify.jsonl", "w") as f:
    f.write(json.dumps(["VerifyToResult", sig]) + "\n")
PY
measure tm_verify "$tallowmark" run --ui none "$work/verify.jsonl" >"$work/verify.out"
grep -q '"status":0' "$work/verify.out" || { echo "VerifyToResult failed: $(head -c 300 "$work/verify.out")" >&2; exit 1; }
measure os_verify sh -c "base64 -d '$work/sig.b64' | openssl smime -verify -binary -inform DER \
  -CAfile '$work/chain.pem' -purpose any -out '$work/verified.bin' 2>/dev/null"
cmp -s "$work/verified.bin" "$work/text.gbk" || { echo "openssl verification gave other bytes" >&2; exit 1; }

report() {
  local label=$1 ours=$2 theirs=$3
  read -r t1 m1 u1 s1 <"$work/$ours.time"
  read -r t2 m2 u2 s2 <"$work/$theirs.time"
  awk -v l="$label" -v t1="$t1" -v m1="$m1" -v c1="$u1" -v s1="$s1" \
      -v t2="$t2" -v m2="$m2" -v c2="$u2" -v s2="$s2" -v n="$text_bytes" 'BEGIN {
    c1 += s1; c2 += s2
    printf "%-7s tallowmark %6.2f s (cpu %6.2f s) %7.1f MB | openssl %6.2f s (cpu %6.2f s) %7.1f MB\n",
      l, t1, c1, m1 / 1024, t2, c2, m2 / 1024
    printf "%-7s wall-time ratio %.2f, cpu-time ratio %.2f, peak memory %.2fx the text\n",
      l, (t2 > 0 ? t1 / t2 : 0), (c2 > 0 ? c1 / c2 : 0), m1 * 1024 / n }'
}
echo "text: $text_bytes bytes (code page 936)"
report sign tm_sign os_sign
report verify tm_verify os_verify
