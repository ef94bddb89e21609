#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test Tallowmark.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libssl-dev zlib1g-dev libgtest-dev
          libgmock-dev libbenchmark-dev nlohmann-json3-dev openssl gzip ccache
          dpkg-dev lintian libp11-kit-dev p11-kit-modules softhsm2 gnutls-bin libnss3-tools
          qt6-base-dev qt6-translations-l10n fonts-noto-cjk xvfb xdotool
          pkg-config binutils python3 python3-pytest
          libsecret-1-dev gnome-keyring dbus libpsl-dev publicsuffix xdg-user-dirs)
# Installed without its recommendations (it recommends pcscd, a daemon the
# tests do not want): OpenSC's pkcs11-tool writes the tests' token objects.
lean_packages=(opensc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
lean_missing=()
for p in "${lean_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || lean_missing+=("$p")
done
if ((${#missing[@]} + ${#lean_missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y "${missing[@]}"
  fi
  if ((${#lean_missing[@]})); then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y \
      --no-install-recommends "${lean_missing[@]}"
  fi
fi
bash "$(dirname "$0")/web-setup.sh"
