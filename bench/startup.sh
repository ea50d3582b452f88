#!/usr/bin/env bash
# Start-up benchmark: time from launch to the page's first answered command, side by side with the floor
# (bench/floor.cpp: a bare GTK window whose WebKitGTK view loads a one-line page from a custom scheme and
# answers one script message), runs interleaved on one running session bus; medians, their ratio, and the PSS
# of Tarnwell's whole process tree (tarnwell, WebKitWebProcess, WebKitNetworkProcess) once the page has
# loaded. Runs under its own Xvfb when no DISPLAY is set.
#   bench/startup.sh [build/tarnwell] [runs]
set -euo pipefail
app=$(realpath "${1:-build/tarnwell}")
runs=${2:-9}
build=$(dirname "$app")

if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  cmake --build "$build" --target tarnwell-floor >/dev/null 2>&1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$app" "$runs"
fi
floor=$build/tarnwell-floor
[ -x "$floor" ] || cmake --build "$build" --target tarnwell-floor >/dev/null 2>&1

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/tmp"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share TMPDIR=$home/tmp
export NO_AT_BRIDGE=1 TARNWELL_TRACE_BRIDGE=1

tree_pss_kb() {  # the process and all its descendants
  local pids=("$1") i=0 total=0 p
  while ((i < ${#pids[@]})); do
    for p in $(pgrep -P "${pids[$i]}" || true); do pids+=("$p"); done
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")))
  done
  echo "$total"
}

. "$(dirname "$0")/lib/median.sh"

first_answer() {  # first_answer <program> <line it prints when answered> <log>: sets $ms, leaves $pid running
  local start end
  : >"$3"
  start=$(date +%s%N)
  "$1" 2>>"$3" &
  pid=$!
  until grep -q "$2" "$3"; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended early:" >&2; cat "$3" >&2; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
}

stop() { kill "$1"; wait "$1" 2>/dev/null || true; }

ours=()
floors=()
pss=()
for ((r = 1; r <= runs; r++)); do
  first_answer "$floor" 'floor: answered' "$home/floor$r.log"
  stop "$pid"
  f=$ms
  floors+=("$f")
  first_answer "$app" 'tarnwell-trace: answered ' "$home/run$r.log"
  t=$ms
  # Let the page settle after load before measuring memory.
  until grep -q 'tarnwell-trace: loaded ' "$home/run$r.log"; do sleep 0.05; done
  sleep 2
  pss+=($(tree_pss_kb "$pid"))
  stop "$pid"
  ours+=("$t")
  printf 'run %d: floor %d ms, tarnwell %d ms, PSS %d MB\n' "$r" "$f" "$t" $((pss[-1] / 1024))
done
mf=$(printf '%s\n' "${floors[@]}" | median)
mt=$(printf '%s\n' "${ours[@]}" | median)
printf 'median of %d: floor %d ms, tarnwell %d ms, ratio %s, PSS %d MB\n' "$runs" "$mf" "$mt" \
  "$(awk -v t="$mt" -v f="$mf" 'BEGIN {printf "%.2f", t / f}')" $(($(printf '%s\n' "${pss[@]}" | median) / 1024))
