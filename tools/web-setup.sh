#!/usr/bin/env bash
# Installs what the browser bridge's tests need: Chromium, Firefox ESR and
# Node from Debian, and playwright-core and puppeteer-core from npm into
# web/test/node_modules (exactly the versions in web/test/package-lock.json).
# Neither downloads a browser here: the tests drive Debian's /usr/bin/chromium
# and /usr/bin/firefox-esr (about 30 s to install on CI).
set -euo pipefail
cd "$(dirname "$0")/.."
# Commands, not package names: a machine's Node may come with its own npm.
missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v firefox-esr >/dev/null || command -v firefox >/dev/null || missing+=(firefox-esr)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
cd web/test
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
