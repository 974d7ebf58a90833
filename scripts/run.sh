#!/usr/bin/env bash
# Builds the program and starts it: a tray icon; a left click opens the panel, a right click
# the menu. Without a tray on the desktop the panel opens as a small window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target purlex
exec out/default/src/App/purlex "$@"
