#!/usr/bin/env bash
# The package's browser delivery, end to end: the package is built and
# unpacked into a staging root, its /usr/share is laid over the machine's
# in a private mount namespace (nothing outside it changes), and Debian's
# Chromium, started by its launcher without any --load-extension of ours,
# signs on a page through the packaged extension; without the staged files
# the page is told not-installed.
#   package_browser_test.sh BUILD_DIR
# Exits 77 (skipped) where this cannot run: not root (a mount namespace
# needs it), no Chromium launcher, no node or playwright-core.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }
(($(id -u) == 0)) || skip "needs root for a private mount namespace"
[[ -x /usr/bin/chromium && -d /etc/chromium.d ]] || skip "needs Debian's Chromium and its launcher"
command -v node >/dev/null || skip "needs node"
[[ -d "$source_dir/web/test/node_modules/playwright-core" ]] ||
  skip "needs playwright-core (run tools/web-setup.sh)"
unshare --mount --propagation private true 2>/dev/null || skip "cannot make a mount namespace"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
(cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null 2>&1)
dpkg-deb -x "$stage"/package/*.deb "$stage/root"
[[ -L "$stage/root/usr/share/chromium/extensions/tallowmark" ]] ||
  { echo "FAIL: the package has no /usr/share/chromium/extensions/tallowmark"; exit 1; }

e2e="$source_dir/web/test/package_e2e.mjs"
tallowmark="$stage/root/usr/bin/tallowmark"
# The package's files over the machine's, for this namespace only.
unshare --mount --propagation private -- bash -c '
  mount -t overlay overlay -o "lowerdir=$1/usr/share:/usr/share" /usr/share
  exec node "$2" "$3" present' _ "$stage/root" "$e2e" "$tallowmark"
# Without them (and with the machine's own folder, which holds no
# Tallowmark extension where the package is not installed).
if [[ -e /usr/share/chromium/extensions/tallowmark ]]; then
  echo "the package is installed on this machine: the not-installed case is skipped"
else
  node "$e2e" "$tallowmark" absent
fi
echo "package browser test: ok"
