#!/usr/bin/env bash
# The folder dialog as a user answers it: it opens in the home folder, and a folder typed in its location entry
# and accepted with one Enter is the folder chosen, even when GTK could complete it to its only subfolder.
#   folder_dialog_test.sh <tarnwell-probe>
# Runs inside `xvfb-run ... dbus-run-session --`. The probe page opens two folder dialogs one after the other
# and the shell traces each answer.
set -uo pipefail
probe=$1

home=$(mktemp -d)
mkdir -p "$home/.config" "$home/.local/share" "$home/tmp" "$home/extdrive/.continue" "$home/one/only child"
# GTK's own settings as a new user has them: the file chooser starts on "Recent" unless told otherwise.
export GSETTINGS_BACKEND=memory
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export TMPDIR=$home/tmp NO_AT_BRIDGE=1 TARNWELL_TRACE_BRIDGE=1 GTK_THEME=Adwaita
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT

source "$(dirname "$0")/checks.sh"
# The n-th answer of pick_folder in the log, as the page received it (JSON text), waiting for it up to 20 s.
answer() {  # answer <log> <n>
  local got
  for _ in $(seq 200); do
    got=$(grep -F "tarnwell-trace: answered pick_folder " "$1" | sed -n "$2p")
    [ -n "$got" ] && break
    sleep 0.1
  done
  sed 's/.*answered pick_folder \(.*\) \[+[0-9]* ms\]$/\1/' <<<"$got"
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# Types into the dialog's location entry (nothing for an empty text), opened with Ctrl+L or by the text's own
# leading "/", waits as a user reading it would, and presses Enter once. Succeeds when that one Enter closed the
# dialog.
type_and_enter() {  # type_and_enter <ctrl+l|slash> <text>
  local w
  w=$(timeout 20 xdotool search --sync --onlyvisible --name '^Select a folder to scan for AI models$' | head -1)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  sleep 0.5
  if [ "$1" = slash ]; then
    xdotool type "${2:0:1}"
    sleep 0.5
    xdotool type --delay 20 "${2:1}"
  elif [ -n "$2" ]; then
    xdotool key ctrl+l
    sleep 0.5
    xdotool key ctrl+a
    xdotool type --delay 20 "$2"
    # Long enough for the typed folder to load and GTK to offer its completion.
    sleep 1.5
  fi
  xdotool key Return
  for _ in $(seq 50); do viewable "$w" || return 0; sleep 0.1; done
  return 1
}

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

# Each run of the probe answers two dialogs: <how the entry opens> <typed text> <answer the page gets>, twice.
# Each typed folder holds one subfolder.
runs=(
  "ctrl+l|$home/extdrive|\"$home/extdrive\"|ctrl+l||\"$home\""
  "ctrl+l|$home/extdrive/|\"$home/extdrive\"|slash|$home/one|\"$home/one\""
)
for i in "${!runs[@]}"; do
  IFS='|' read -r how1 typed1 want1 how2 typed2 want2 <<<"${runs[$i]}"
  log=$home/probe-$i.log
  "$probe" 2>"$log" &
  pid=$!
  pids+=($pid)
  check "run $i: probe page ready" wait_for "$log" "probe:ready" 40
  check "run $i: one Enter after \"$typed1\" closes the dialog" type_and_enter "$how1" "$typed1"
  got=$(answer "$log" 1)
  check "run $i: \"$typed1\" chooses $want1, got ${got:-nothing}" test "$got" = "ok $want1"
  # The page's own value: the answer's JSON text read back in the web view.
  check "run $i: the page got $want1" wait_for "$log" "Command probe:picked=${want1//\"/} not found" 10
  check "run $i: one Enter after \"$typed2\" closes the dialog" type_and_enter "$how2" "$typed2"
  got=$(answer "$log" 2)
  check "run $i: \"$typed2\" chooses $want2, got ${got:-nothing}" test "$got" = "ok $want2"
  kill "$pid"
  wait "$pid" 2>/dev/null
done

if ((failures)); then
  for log in "$home"/probe-*.log; do
    echo "--- $log" >&2
    grep -v "probe:fetch\|probe:policy" "$log" | cut -c1-300 >&2
  done
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "folder dialog checks passed"
