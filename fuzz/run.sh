#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer for a given time:
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# TARGET is one of the fuzz/*_fuzz.cpp names without the suffix ("all" runs
# each in turn for SECONDS). The targets are built with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer into $VEXDRAW_FUZZ_BUILD_DIR (build-fuzz).
# The seed corpus fuzz/corpus/TARGET is read but never written: new inputs go
# to the build folder, crashes to build-fuzz/findings/TARGET. Keep a finding,
# once fixed, as a file of fuzz/corpus/TARGET so that ctest replays it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
target=$1
seconds=$2
shift 2
build=${VEXDRAW_FUZZ_BUILD_DIR:-$top/build-fuzz}
"$top/scripts/install-fuzz-deps.sh"

if [ "$target" = all ]; then
  status=0
  for f in "$top"/fuzz/*_fuzz.cpp; do
    t=$(basename "$f" _fuzz.cpp)
    "$0" "$t" "$seconds" "$@" || status=1
  done
  exit $status
fi
[ -f "$top/fuzz/${target}_fuzz.cpp" ] || { echo "no fuzz target $target" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXDRAW_FUZZ=ON -DVEXDRAW_TESTS=OFF -DVEXDRAW_GUI=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j"$(nproc)" >/dev/null

work="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$work" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "fuzzing $target for $seconds s (findings in $findings)"
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$findings/" \
  -print_final_stats=1 "$@" "$work" "$top/fuzz/corpus/$target"
