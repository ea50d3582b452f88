#!/usr/bin/env bash
# The window under Wayland, in a headless Weston: its app id is the desktop entry's name, so that a compositor
# matches it to the menu entry, and the web view keeps its data and cache in the folders named after the
# program, not after the app id.
#   wayland_test.sh <tarnwell>
set -uo pipefail
app=$1

home=$(mktemp -d)
runtime=$home/runtime
mkdir -p -m 0700 "$runtime"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/tmp"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$runtime TMPDIR=$home/tmp NO_AT_BRIDGE=1 TARNWELL_TRACE_BRIDGE=1 GSETTINGS_BACKEND=memory
unset DISPLAY
pids=()
session=""
cleanup() {
  # The program first: its dbus-run-session then ends the bus it started, and with that bus the services it
  # started (the accessibility bus and its registry). Killing dbus-run-session instead leaves them running.
  if [ -n "$session" ]; then
    ! kill -0 "$session" 2>/dev/null || [ ! -s "$home/app.pid" ] || kill "$(cat "$home/app.pid")" 2>/dev/null
    timeout 20 tail --pid="$session" -f /dev/null || kill "$session" 2>/dev/null
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

source "$(dirname "$0")/checks.sh"

weston --backend=headless-backend.so --socket=wayland-tarnwell --idle-time=0 >"$home/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$runtime/wayland-tarnwell" ] && break; sleep 0.1; done
[ -S "$runtime/wayland-tarnwell" ] || { cat "$home/weston.log" >&2; echo "FAIL: weston did not start" >&2; exit 1; }

log=$home/app.log
WAYLAND_DISPLAY=wayland-tarnwell GDK_BACKEND=wayland WAYLAND_DEBUG=client \
  dbus-run-session -- bash -c 'echo $$ >"$1"; exec "$2"' _ "$home/app.pid" "$app" >"$log" 2>&1 &
session=$!
check "the page answers its first command under Wayland" wait_for "$log" "tarnwell-trace: answered " 60
check "the toplevel's app id is com.tarnwell.app" \
  grep -Eq 'xdg_toplevel@[0-9]+\.set_app_id\("com\.tarnwell\.app"\)' "$log"
check "no toplevel with another app id" \
  bash -c "! grep -E 'xdg_toplevel@[0-9]+\.set_app_id\(' '$log' | grep -vq 'com\.tarnwell\.app'"
for folder in "$XDG_DATA_HOME/tarnwell" "$XDG_CACHE_HOME/tarnwell"; do
  check "the web view keeps its files in $folder" test -d "$folder"
done
for folder in "$XDG_DATA_HOME/com.tarnwell.app" "$XDG_CACHE_HOME/com.tarnwell.app"; do
  check "nothing in $folder" test ! -e "$folder"
done
((failures == 0)) || { echo "--- app log (Wayland requests left out)" >&2; grep -v ' -> \| <- ' "$log" | head -50 >&2; }
echo "wayland: $failures failed"
((failures == 0))
