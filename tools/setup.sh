#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test Tallowmark.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libssl-dev zlib1g-dev libgtest-dev
          libgmock-dev libbenchmark-dev nlohmann-json3-dev openssl gzip ccache
          pkg-config libsecret-1-dev gnome-keyring dbus)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
