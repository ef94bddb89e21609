#!/usr/bin/env bash
# Runs the Secret Service tests of platform_tests against a throwaway GNOME
# Keyring on a session bus of its own, so no real keyring is touched.
# Exits 77 (skipped) where dbus-run-session or gnome-keyring-daemon is missing.
set -euo pipefail
tests=${1:?usage: secret_service_test.sh PLATFORM_TESTS}
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

# Under the sanitizers: what GLib keeps for the process is not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/secret_service.lsan${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

scratch=$(mktemp -d /tmp/tallowmark-keyring-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY

# An empty password line on standard input makes an unlocked "login"
# keyring, which becomes the default one.
dbus-run-session -- bash -c '
  set -e
  eval "$(echo | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  TALLOWMARK_TEST_SECRET_SERVICE=1 "$1" --gtest_filter="SecretServiceTest.*:KeySecretTest.*"
' bash "$tests"
