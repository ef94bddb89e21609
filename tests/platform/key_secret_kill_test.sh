#!/usr/bin/env bash
# The first key stored by a process that is killed while it writes the key
# set's secret (strace injects SIGKILL at the secret's write and at its
# link), then the import again: it must work, and nothing stale stays.
# Exits 77 (skipped) where strace or openssl is missing or cannot trace.
set -uo pipefail
tm=${1:?usage: key_secret_kill_test.sh TALLOWMARK}
for tool in strace openssl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
strace -f -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace here"; exit 77; }

scratch=$(mktemp -d /tmp/tallowmark-kill-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj "/CN=Killed import" \
  -days 30 2>/dev/null || exit 1
printf pw > pw
openssl pkcs12 -export -inkey k.pem -in c.pem -out x.p12 -passout pass:pw || exit 1
# No Secret Service: the secret goes into the file.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"

failed=0
check() {  # check LABEL STRACE-ARGS...
  local label=$1; shift
  export TALLOWMARK_HOME="$scratch/home-$label"
  # (LeakSanitizer cannot work under ptrace.)
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -o /dev/null "$@" "$tm" store import MY x.p12 --password-file pw >/dev/null 2>&1
  local killed=$?
  if ! "$tm" store import MY x.p12 --password-file pw >/dev/null; then
    echo "FAIL $label: import after the kill (exit $killed) failed"; failed=1; return
  fi
  local keys=$TALLOWMARK_HOME/keys/default
  if [[ $(wc -c < "$keys/secret") -ne 64 ]] || compgen -G "$keys/secret.tmp-*" >/dev/null; then
    echo "FAIL $label: secret or stale files wrong: $(ls "$keys" | tr '\n' ' ')"; failed=1; return
  fi
  echo "ok $label (first import exit $killed)"
}
# The trigger as first reported: SIGKILL at the first write to the secret's path.
check final-path -P "$scratch/home-final-path/keys/default/secret" -e trace=openat,write \
  -e inject=write:signal=KILL
# SIGKILL when the written secret is linked to its name.
check link -e trace=link -e inject=link:signal=KILL
# SIGKILL at each of the first writes of the process.
for n in 1 2 3 4; do
  check "write-$n" -e trace=write -e inject=write:signal=KILL:when=$n
done
exit $failed
