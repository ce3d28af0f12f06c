#!/usr/bin/env bash
# Runs the fault-injection tests with the full number of kill points (100 by
# default, or the first argument) instead of the few of the ordinary test
# run. Builds into $VEXDRAW_BUILD_DIR (build) first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXDRAW_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_faults
export VEXDRAW_FAULT_POINTS=${1:-100}
cd "$build" && ctest --output-on-failure --timeout 3000 -R '^faults\.'
