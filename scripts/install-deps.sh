#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

# trash-cli: a test checks that the desktop's own trash tools list and can restore what we move.
# qt6-declarative-dev and the qml6-module-* packages: the panel (Qt Quick) and its tests.
# fonts-noto-cjk: Chinese text in the panel renders as boxes without a CJK font.
# libblkid-dev, libmount-dev: the identity of a mounted volume (util-linux).
# desktop-file-utils: a test checks the installed menu entry with desktop-file-validate.
# dbus-daemon: a test runs a settings portal of its own on a private bus (skipped without it).
# libicu-dev: character properties for how names are shown (Unicode 15).
# unicode-data: a test checks the emoji variation table against Unicode's own list.
# fonts-noto-color-emoji: emoji in names are drawn in colour, a sequence as one picture; the
# panel test's screenshots of emoji names are taken with it.
packages=(g++ cmake ninja-build pkg-config qt6-base-dev liburing-dev trash-cli
          qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
          qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
          qml6-module-qttest qml6-module-qtquick-shapes qt6-svg-dev fonts-noto-cjk
          libblkid-dev libmount-dev desktop-file-utils dbus-daemon libicu-dev unicode-data
          fonts-noto-color-emoji)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
