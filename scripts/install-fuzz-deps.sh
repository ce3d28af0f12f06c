#!/usr/bin/env bash
# Installs what fuzz/run.sh needs beyond the build's packages: clang and its
# runtime, which brings libFuzzer and the sanitizers. (The corpus replay of
# the ordinary test run needs neither.)
set -euo pipefail
VEXDRAW_EXTRA_PACKAGES="clang libclang-rt-dev ${VEXDRAW_EXTRA_PACKAGES:-}" exec "$(dirname "$0")/install-deps.sh"
