#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
cd "${VEXDRAW_BUILD_DIR:-$top/build}"
ctest --output-on-failure -j"$(nproc)" --timeout 300
