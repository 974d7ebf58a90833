#!/usr/bin/env bash
# Builds the program and runs it. Until the panel application exists, this runs the scan
# harness over your home folder: it lists what a scan proposes and moves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target purlex-harness
exec out/default/bench/purlex-harness scan --home "${HOME}"
