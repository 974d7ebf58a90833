#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks what a desktop needs there.
# Usage: check-install.sh BUILD_DIR INSTALL_PREFIX
set -euo pipefail
build=$1
prefix=$2

# Never under /tmp: fixtures live where the classifiers expect nothing.
base=${PURLEX_FIXTURE_ROOT:-$HOME/purlex-fixtures}
mkdir -p "$base"
stage=$(mktemp -d "$base/install-XXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" >/dev/null
root=$stage$prefix
entry=$root/share/applications/purlex.desktop
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$root/bin/purlex" ] || fail "no program at $root/bin/purlex"
# The helper for volumes that may not answer, where the installed program looks for it.
[ -x "$root/libexec/purlex/purlex-probe" ] || fail "no helper at $root/libexec/purlex/purlex-probe"
[ -f "$root/share/icons/hicolor/scalable/apps/purlex.svg" ] || fail "no icon in the hicolor theme"
[ -f "$entry" ] || fail "no menu entry at $entry"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (Debian: desktop-file-utils)"
# Any hint or error is a failure: the entry must be clean.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refused the entry: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"

grep -qx "Exec=$prefix/bin/purlex" "$entry" || fail "Exec does not name the installed program: $(grep ^Exec= "$entry")"
for key in 'Type=Application' 'Name=Purlex' 'Name\[zh_CN\]=.*' 'Comment=.*' 'Comment\[zh_CN\]=.*' \
           'Categories=Utility;' 'Icon=purlex'; do
    grep -qx "$key" "$entry" || fail "missing $key"
done
# The icon is an SVG drawing, not an empty file.
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/purlex.svg" || fail "the icon is not an SVG"
echo "installed and valid: $entry"
