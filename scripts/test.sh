#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the tests again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# them once more (VEXDRAW_SKIP_SANITIZE=1 skips that second pass).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build=${VEXDRAW_BUILD_DIR:-$top/build}
VEXDRAW_BUILD_DIR=$build "$top/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)

if [ "${VEXDRAW_SKIP_SANITIZE:-0}" != 1 ]; then
  asan=${build}-asan
  VEXDRAW_BUILD_DIR=$asan "$top/scripts/build.sh" -DVEXDRAW_SANITIZE=ON -DVEXDRAW_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  (cd "$asan" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
fi
