#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build's packages: socat, the
# raw TCP copy that transfer_bench measures the workers against.
set -euo pipefail
VEXDRAW_EXTRA_PACKAGES="socat ${VEXDRAW_EXTRA_PACKAGES:-}" exec "$(dirname "$0")/install-deps.sh"
