#!/usr/bin/env bash
# Start-up benchmark: time from launch to the page's first answered command, and the PSS of the whole
# process tree (tarnwell, WebKitWebProcess, WebKitNetworkProcess) once the page has loaded; median of RUNS
# starts on one running session bus. Runs under its own Xvfb when no DISPLAY is set.
#   bench/startup.sh [build/tarnwell] [runs]
set -euo pipefail
app=$(realpath "${1:-build/tarnwell}")
runs=${2:-7}

if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$app" "$runs"
fi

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

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

times=()
pss=()
for ((r = 1; r <= runs; r++)); do
  log=$home/run$r.log
  start=$(date +%s%N)
  "$app" 2>"$log" &
  pid=$!
  until grep -q 'tarnwell-trace: answered ' "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "tarnwell ended early:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
  # Let the page settle after load before measuring memory.
  until grep -q 'tarnwell-trace: loaded ' "$log"; do sleep 0.05; done
  sleep 2
  pss+=($(tree_pss_kb "$pid"))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  printf 'run %d: first answer %d ms, PSS %d MB\n' "$r" "${times[-1]}" $((pss[-1] / 1024))
done
printf 'median of %d: first answer %d ms, PSS %d MB\n' "$runs" \
  "$(printf '%s\n' "${times[@]}" | median)" $(($(printf '%s\n' "${pss[@]}" | median) / 1024))
