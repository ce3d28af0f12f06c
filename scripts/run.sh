#!/usr/bin/env bash
# The main job: installs what is missing, builds the client and the reference
# peers, starts the peers on loopback, hands the sample drawings to
# VexdrawFile (its window shows when there is a display, it runs offscreen
# otherwise), waits until every converted drawing lies beside its source,
# reports them, and ends the client with "/Q" and then the peers.
#
# Everything of the run (program folder, settings, drawings, server files,
# logs) is kept in one folder under $TMPDIR, named at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build=${VEXDRAW_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target VexdrawFile vexdraw-convd vexdraw-websvc

run=$(mktemp -d "${TMPDIR:-/tmp}/vexdraw-run.XXXXXX")
prog=$run/prog
mkdir -p "$prog" "$run/drawings" "$run/desk"
chmod 700 "$run/desk"
# The program's folder holds its settings, job list and logs: a folder of the run's own.
ln -f "$build/release-13/VexdrawFile" "$prog/VexdrawFile" 2>/dev/null || cp "$build/release-13/VexdrawFile" "$prog/"
cp "$top"/samples/*.dwg "$run/drawings/"
export VEXDRAW_REGISTRY=$run/HKCU.reg VEXDRAW_DESKTOP=$run/desk

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The port a peer printed in its "listening on ADDR:PORT" line.
listening_port() {
  wait_for "grep -q 'listening on' '$1'" 30 || { echo "a peer did not start:" >&2; cat "$1" >&2; exit 1; }
  grep -o 'listening on [^ ,]*' "$1" | head -n1 | sed 's/.*://'
}

"$build/peers/convd/vexdraw-convd" --port 0 --root "$run/server" --log "$run/logs/convd.log" >"$run/convd.out" 2>&1 &
pids+=($!)
conv_port=$(listening_port "$run/convd.out")
"$build/peers/websvc/vexdraw-websvc" --port 0 --conv-host 127.0.0.1 >"$run/websvc.out" 2>&1 &
pids+=($!)
web_port=$(listening_port "$run/websvc.out")
echo "conversion server on 127.0.0.1:$conv_port, web services on 127.0.0.1:$web_port"

printf '[System]\r\nSvrManUrl=http://127.0.0.1:%s/Gen/Service/SvrMan.assx\r\nHost=127.0.0.1\r\nPort=%s\r\nCheckInv=5\r\nT3HelpUrl=http://127.0.0.1:%s/CorvalenWeb/T3Help/T3HintInfo.Html\r\n' \
  "$web_port" "$conv_port" "$web_port" >"$prog/VexdrawFile.INI"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  echo "no display: VexdrawFile runs offscreen"
fi

drawings=("$run"/drawings/*.dwg)
# The first start opens the window with one drawing; every later start hands
# its drawing to the running instance and ends at once.
"$prog/VexdrawFile" "${drawings[0]}" >"$run/VexdrawFile.out" 2>&1 &
client=$!
pids+=("$client")
wait_for "ls '$run/desk' | grep -q '\.win$'" 60 || { echo "VexdrawFile did not start:" >&2; cat "$run/VexdrawFile.out" >&2; exit 1; }
for d in "${drawings[@]:1}"; do
  "$prog/VexdrawFile" "$d"
done

converted() { local d=$1; echo "${d%.dwg}_T3.dwg"; }
all_converted() {
  local d
  for d in "${drawings[@]}"; do [ -f "$(converted "$d")" ] || return 1; done
}
if ! wait_for all_converted 180; then
  echo "not every drawing was converted within 3 minutes; the run's files are in $run" >&2
  exit 1
fi

echo "converted drawings:"
for d in "${drawings[@]}"; do
  c=$(converted "$d")
  printf '  %s -> %s (%s bytes)\n' "$(basename "$d")" "$(basename "$c")" "$(stat -c %s "$c")"
done

"$prog/VexdrawFile" /Q
wait "$client"
echo "VexdrawFile ended; the run's files are in $run"
