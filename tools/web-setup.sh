#!/usr/bin/env bash
# Installs what the browser bridge's tests need: Chromium and Node from
# Debian, and playwright-core from npm into web/test/node_modules (exactly the
# versions in web/test/package-lock.json). Playwright never downloads a
# browser here: the tests drive Debian's /usr/bin/chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
# Commands, not package names: a machine's Node may come with its own npm.
missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
cd web/test
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
