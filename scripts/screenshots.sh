#!/usr/bin/env bash
# Pictures of the main window in its main states (new, uploading, waiting,
# done, error drawing, all states with the hint panel, release 1.0.0.11),
# made offscreen from the real window over the real core, into
# build/screenshots (or the folder given).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${VEXDRAW_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target vexdraw-window-shots
out=${1:-$build/screenshots}
mkdir -p "$out"
# The browser of the hint panel talks a lot on standard error; keep it aside.
QT_QPA_PLATFORM=offscreen "$build/tests/Client/Source/Window/vexdraw-window-shots" "$out" 2>"$out/shots.log"
echo "screenshots in $out"
