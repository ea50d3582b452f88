#!/usr/bin/env bash
# Real windows under Xvfb and a window manager: the probe build drives the shell from inside its web view,
# the real build shows that the shipped page answers its first command.
#   window_test.sh <tarnwell-probe> <tarnwell>
# Runs inside `xvfb-run ... dbus-run-session --`.
set -uo pipefail
probe=$1
app=$2

home=$(mktemp -d)
mkdir -p "$home/.config" "$home/.local/share" "$home/tmp" "$home/chosen one" "$home/second"
# The folder dialog opens in the working folder (not "Recent", where it has no folder to select).
mkdir -p "$home/.config/glib-2.0/settings"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$home/.config/glib-2.0/settings/keyfile"
export GSETTINGS_BACKEND=keyfile
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export TMPDIR=$home/tmp NO_AT_BRIDGE=1 TARNWELL_TRACE_BRIDGE=1 GTK_THEME=Adwaita
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT

failures=0
passes=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAIL: $what" >&2
  fi
}
wait_for() {  # wait_for <log> <fixed text> [seconds]
  local deadline=$((SECONDS + ${3:-30}))
  while ((SECONDS < deadline)); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $2" >&2
  return 1
}
has() { grep -qF -- "$2" "$1"; }
main_window() { xdotool search --onlyvisible --name '^Tarnwell$' 2>/dev/null | head -1; }
inner_size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ {print $3}'; }
# By id: the next dialog, with the same title, may already be open.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
answer_dialog() {  # answer_dialog <title> <folder>
  local w
  w=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -1) || return 1
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  sleep 0.3
  # Open the location entry first: a typed leading "/" opens it too, but may swallow the next character.
  xdotool key ctrl+l
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  sleep 0.3
  xdotool key Return
  # The location entry may still be completing the name: accept once more only if the dialog stayed.
  for _ in $(seq 30); do viewable "$w" || return 0; sleep 0.1; done
  xdotool key Return
  for _ in $(seq 30); do viewable "$w" || return 0; sleep 0.1; done
  return 1
}

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

# --- the probe build -------------------------------------------------------------------------------------
log=$home/probe.log
"$probe" 2>"$log" &
probe_pid=$!
pids+=($probe_pid)
check "probe page ready" wait_for "$log" "probe:ready" 40
check "page files served with their types and 404" \
  has "$log" "probe:fetch missing=404 root=200:text/html html=200:text/html js=200:text/javascript css=200:text/css bin=200:application/octet-stream binlen=70000 binok=true empty=0"
check "unknown command rejected with its message" has "$log" "probe:unknown-message=Command no_such_command not found"
check "malformed call still answered" has "$log" "probe:malformed-rejected"
check "every concurrent task answered" has "$log" "probe:tasks-answered=12"
check "scripted navigation refused" has "$log" "refused navigation https://example.invalid/script"
check "page stays after the refused navigation" has "$log" "probe:still-here=tarnwell://localhost/index.html"

w=$(main_window)
check "window main is shown" test -n "$w"
check "title is Tarnwell" test "$(xdotool getwindowname "$w")" = "Tarnwell"
check "inner size 1100x700 at start" test "$(inner_size "$w")" = "1100x700"
xdotool windowsize --sync "$w" 400 300 2>/dev/null || xdotool windowsize "$w" 400 300
sleep 0.5
check "minimum size 900x500 held" test "$(inner_size "$w")" = "900x500"
xdotool windowsize "$w" 1100 700
sleep 0.3

if has "$log" "probe:pick-error=Command pick_folder not found"; then
  echo "note: pick_folder is not in the command table of this build; the dialog checks are skipped" >&2
else
  check "folder dialog answered" answer_dialog "Select a folder to scan for AI models" "$home/chosen one"
  check "chosen folder reaches the page" wait_for "$log" "probe:picked=$home/chosen one" 20
  check "dialog still open while the page is replaced" answer_dialog "Select a folder to scan for AI models" "$home/second"
  check "answer after the page was replaced is delivered" wait_for "$log" "answered pick_folder ok \"$home/second\"" 20
fi
check "replaced page works" wait_for "$log" "probe:phase2" 20
loads=$(grep -c "tarnwell-trace: loaded" "$log")

# Links of the page: a new window and a navigation away are refused; the page itself keeps working.
xdotool mousemove --window "$w" 550 150 click 1
check "new window refused" wait_for "$log" "refused new window https://example.invalid/new" 10
check "page answered the click" wait_for "$log" "probe:clicked-new-window" 10
xdotool mousemove --window "$w" 550 550 click 1
check "link navigation refused" wait_for "$log" "refused navigation https://example.invalid/nav" 10

# A second launch hands over: it exits 0, and the first window comes back from minimised with the focus.
xdotool windowminimize "$w"
for _ in $(seq 50); do [ "$(wm_state "$w")" = "Iconic" ] && break; sleep 0.1; done
check "window minimised first" test "$(wm_state "$w")" = "Iconic"
timeout 20 "$probe" extra --args 2>>"$home/second.log"
check "second launch exits 0" test $? -eq 0
for _ in $(seq 50); do [ "$(wm_state "$w")" = "Normal" ] && break; sleep 0.1; done
check "window restored" test "$(wm_state "$w")" = "Normal"
sleep 0.3
check "window focused" test "$(xdotool getwindowfocus)" = "$w"
check "still one window" test "$(xdotool search --onlyvisible --name '^Tarnwell$' | wc -l)" -eq 1
check "page not reloaded" test "$(grep -c "tarnwell-trace: loaded" "$log")" -eq "$loads"

# Closing the window ends the process with 0.
wmctrl -i -c "$w"
timeout 20 tail --pid="$probe_pid" -f /dev/null
wait "$probe_pid"
check "closing ends the probe with 0" test $? -eq 0

# --- the shipped page ------------------------------------------------------------------------------------
log=$home/app.log
"$app" 2>"$log" &
app_pid=$!
pids+=($app_pid)
check "shipped page answers its first command" wait_for "$log" "tarnwell-trace: answered " 40
check "shipped page served no 404" bash -c "! grep -q ' 404 ' '$log'"
w=$(main_window)
check "shipped window titled Tarnwell" test "$(xdotool getwindowname "$w")" = "Tarnwell"
wmctrl -i -c "$w"
timeout 20 tail --pid="$app_pid" -f /dev/null
wait "$app_pid"
check "closing ends the program with 0" test $? -eq 0

if ((failures)); then
  echo "--- probe log" >&2
  cat "$home/probe.log" >&2
  echo "--- app log" >&2
  cat "$home/app.log" >&2
fi
echo "window: $passes passed, $failures failed"
((failures == 0))
