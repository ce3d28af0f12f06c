#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the client against
# the local reference peers. Until the client exists it builds everything and
# shows what the maintenance tool makes of a fresh job list.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${VEXDRAW_BUILD_DIR:-$top/build}
if [ -x "$build/tools/vexdraw-tool" ]; then
  "$build/tools/vexdraw-tool" --help || true
fi
