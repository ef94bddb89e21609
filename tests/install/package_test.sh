#!/usr/bin/env bash
# Installs the build into a staging root and builds the Debian package, then
# checks that every file is where the system keeps it, that the installed
# command runs from there, and that the package is sound.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage/root" cmake --install "$build" >/dev/null

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
host_manifests=(
  etc/chromium/native-messaging-hosts/org.tallowmark.bridge.json
  usr/lib/mozilla/native-messaging-hosts/org.tallowmark.bridge.json
)
expected=(
  usr/bin/tallowmark
  usr/share/man/man1/tallowmark.1.gz
  usr/share/man/man7/tallowmark-methods.7.gz
  usr/share/doc/tallowmark/copyright
  etc/tallowmark/CtlSettings.reg
  "usr/$libdir/libtallowmark.so.1"
  usr/include/tallowmark.h
  "usr/$libdir/pkgconfig/tallowmark.pc"
  usr/lib/python3/dist-packages/tallowmark/__init__.py
  usr/share/tallowmark/extension/manifest.json
  usr/share/chromium/extensions/tallowmark
  usr/share/tallowmark/tallowmark.xpi
  "${host_manifests[@]}"
)
# The desktop dialogs are built only where Qt is installed.
with_qt=false
if [[ -e "$build/libtallowmark-qt.so" ]]; then
  with_qt=true
  expected+=("usr/$libdir/tallowmark/libtallowmark-qt.so")
fi
# The Secret Service module is built only where libsecret-1 is installed.
with_secret=false
if [[ -e "$build/libtallowmark-secret.so" ]]; then
  with_secret=true
  expected+=("usr/$libdir/tallowmark/libtallowmark-secret.so")
fi
for file in "${expected[@]}"; do
  [[ -e "$stage/root/$file" ]] || fail "cmake --install did not lay out $file"
done
# Only the module links GLib and libsecret: the command and the library
# start without them.
for file in usr/bin/tallowmark "usr/$libdir/libtallowmark.so.1"; do
  if objdump -p "$stage/root/$file" | grep -E "NEEDED +lib(glib|gio|gobject|secret)"; then
    fail "$file links GLib or libsecret"
  fi
done

# Each browser is told to start the command where the package puts it, and
# lets in only our extension.
for file in "${host_manifests[@]}"; do
  grep -q '"path": "/usr/bin/tallowmark"' "$stage/root/$file" || fail "$file does not name /usr/bin/tallowmark"
  grep -q '"name": "org.tallowmark.bridge"' "$stage/root/$file" || fail "$file names another host"
done
grep -q '"chrome-extension://[a-p]\{32\}/"' "$stage/root/${host_manifests[0]}" ||
  fail "the Chromium manifest lets in no extension origin"
grep -q '"allowed_extensions"' "$stage/root/${host_manifests[1]}" ||
  fail "the Firefox manifest lets in no extension"

# Chromium's system folder holds a relative link to the extension, and the
# .xpi holds the same files at its top.
link=$(readlink "$stage/root/usr/share/chromium/extensions/tallowmark")
[[ $link == ../../tallowmark/extension ]] || fail "the Chromium extension link points at '$link'"
xpi_files=$(python3 -c 'import sys, zipfile; print(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()))' \
  "$stage/root/usr/share/tallowmark/tallowmark.xpi")
extension_files=$(cd "$stage/root/usr/share/tallowmark/extension" && ls | sort | tr '\n' ' ')
[[ "$xpi_files " == "$extension_files" ]] ||
  fail "the .xpi holds '$xpi_files', the extension folder '$extension_files'"

# The installed Python module works over the installed library.
encoded=$(PYTHONPATH="$stage/root/usr/lib/python3/dist-packages" \
  TALLOWMARK_LIBRARY="$stage/root/usr/$libdir/libtallowmark.so.1" \
  /usr/bin/python3 -c 'import tallowmark; print(*tallowmark.Control().Base64Encode("abc"))')
[[ "$encoded" == "0 YWJj" ]] || fail "the installed Python module encoded 'abc' as '$encoded'"

# The installed command runs from the staging root, with a throwaway profile.
export TALLOWMARK_HOME="$stage/home/tallowmark" HOME="$stage/home"
export TALLOWMARK_SETTINGS="$stage/root/etc/tallowmark/CtlSettings.reg"
"$stage/root/usr/bin/tallowmark" help | grep -q "doctor" || fail "installed tallowmark help"
set +e
"$stage/root/usr/bin/tallowmark" doctor --json >"$stage/doctor.json"
status=$?
set -e
((status == 0 || status == 1)) || fail "installed tallowmark doctor exited $status"
grep -q '"area":"settings"' "$stage/doctor.json" || fail "doctor printed no settings check"
# The example settings file is sound as shipped: every value is commented out.
grep -q '"status":"problem","subject":"'"$TALLOWMARK_SETTINGS" "$stage/doctor.json" &&
  fail "the shipped settings file has a problem"

# The package.
(cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null)
deb=$(ls "$stage"/package/*.deb)
listing=$(dpkg-deb -c "$deb")
for file in "${expected[@]}"; do
  grep -Eq " \./$file( -> .*)?\$" <<<"$listing" || fail "the package lacks $file"
done
dpkg-deb -f "$deb" Depends | grep -q "libssl3" || fail "Depends does not name libssl3"
if $with_qt; then
  dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "Depends does not name libqt6widgets6"
fi
if $with_secret; then
  dpkg-deb -f "$deb" Depends | grep -q "libsecret-1-0" || fail "Depends does not name libsecret-1-0"
  # The packaged module is the one the installed command finds: its folder
  # is <libdir>/tallowmark, and it exports its entries.
  dpkg-deb -x "$deb" "$stage/unpacked"
  module="$stage/unpacked/usr/$libdir/tallowmark/libtallowmark-secret.so"
  for entry in tallowmark_secret_abi tallowmark_secret_probe tallowmark_secret_lookup \
               tallowmark_secret_store; do
    nm -D --defined-only "$module" | grep -qw "$entry" || fail "the packaged module lacks $entry"
  done
fi
dpkg-deb -e "$deb" "$stage/control"
grep -qx "/etc/tallowmark/CtlSettings.reg" "$stage/control/conffiles" ||
  fail "the settings file is not a conffile"
grep -qx "/${host_manifests[0]}" "$stage/control/conffiles" ||
  fail "the Chromium host manifest is not a conffile"

if command -v lintian >/dev/null; then
  lintian --allow-root "$deb" >"$stage/lintian.txt" 2>&1 || true
  if grep -q "^E:" "$stage/lintian.txt"; then
    cat "$stage/lintian.txt" >&2
    fail "lintian reports errors"
  fi
else
  echo "lintian is not installed: the package's lint check is skipped"
fi
echo "install and package: ok ($(basename "$deb"))"
