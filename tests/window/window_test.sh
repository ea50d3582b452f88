#!/usr/bin/env bash
# Real windows under Xvfb and a window manager: the probe build drives the shell from inside its web view,
# the real build shows that the shipped page answers its first command.
#   window_test.sh <tarnwell-probe> <tarnwell> [screenshot folder]
# Runs inside `xvfb-run ... dbus-run-session --`.
set -uo pipefail
probe=$1
app=$2
shots=${3:-}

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

source "$(dirname "$0")/checks.sh"
has() { grep -qF -- "$2" "$1"; }
wait_until() {  # wait_until <seconds> <command...>: true once the command is, false if it is not by then
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || { echo "timed out waiting for: $*" >&2; return 1; }
    sleep 0.05
  done
}
shot() { [ -z "$shots" ] || { mkdir -p "$shots" && import -window root "$shots/$1.png"; }; }
right_click() {  # right_click <window> <x> <y>: the context menu the page offers there, as the shell traced it
  local before
  before=$(grep -c "tarnwell-trace: context-menu " "$log")
  xdotool mousemove --window "$1" "$2" "$3" click 3
  for _ in $(seq 50); do
    (($(grep -c "tarnwell-trace: context-menu " "$log") > before)) && break
    sleep 0.1
  done
  # A menu that the shell let through is on screen before the next key or click.
  [ "$(last_menu)" = "none" ] || wait_until 10 popup_shown
}
# A popup (the context menu) is a window that the window manager does not handle, on screen (GDK keeps small
# ones of its own mapped at -100,-100).
popup_shown() {
  local id
  for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | awk '/Map State: IsViewable/ {v = 1} /Override Redirect State: yes/ {o = 1}
      /Absolute upper-left X:/ {x = $NF} /Absolute upper-left Y:/ {y = $NF} END {exit !(v && o && x >= 0 && y >= 0)}' \
      && return 0
  done
  return 1
}
no_popup() { ! popup_shown; }
last_menu() { grep "tarnwell-trace: context-menu " "$log" | tail -1 | sed 's/.*context-menu \([^ ]*\).*/\1/'; }
gtk_complaints() { grep -hE '(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|Pango)-(CRITICAL|WARNING)' "$@"; }
no_gtk_complaints() { ! gtk_complaints "$@" >/dev/null; }
main_window() { xdotool search --onlyvisible --name '^Tarnwell$' 2>/dev/null | head -1; }
inner_size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
size_is() { test "$(inner_size "$1")" = "$2"; }
focused() { test "$(xdotool getwindowfocus)" = "$1"; }
picture() { import -window "$1" rgb:- 2>/dev/null | md5sum; }
drawn() {
  local before
  before=$(picture "$1")
  sleep 0.2
  test "$(picture "$1")" = "$before"
}
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ {print $3}'; }
# By id: the next dialog, with the same title, may already be open.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
answer_dialog() {  # answer_dialog <title> <folder>
  local w
  w=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -1) || return 1
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  wait_until 10 focused "$w"
  # Open the location entry first: a typed leading "/" opens it too, but may swallow the next character.
  # Each key waits until the dialog has drawn what the last one did.
  xdotool key ctrl+l
  wait_until 10 drawn "$w"
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  wait_until 10 drawn "$w"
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
m="an announcement must be an object with a text"
check "an announcement is said, a malformed one refused" \
  has "$log" "probe:announce text=said number=$m empty=$m not-text=$m"
check "the announcer was given the text" has "$log" "tarnwell-trace: announced Probe said "
check "every concurrent task answered" has "$log" "probe:tasks-answered=12"
check "scripted navigation refused" has "$log" "refused navigation https://example.invalid/script"
check "page stays after the refused navigation" has "$log" "probe:still-here=tarnwell://localhost/index.html"

w=$(main_window)
check "window main is shown" test -n "$w"
check "title is Tarnwell" test "$(xdotool getwindowname "$w")" = "Tarnwell"
check "inner size 1100x700 at start" size_is "$w" 1100x700
# Asked for less, the window takes the smallest size it allows.
xdotool windowsize "$w" 400 300
wait_until 10 size_is "$w" 900x500
check "minimum size 900x500 held ($(inner_size "$w"))" size_is "$w" 900x500
xdotool windowsize "$w" 1100 700
wait_until 10 size_is "$w" 1100x700

if has "$log" "probe:pick-error=Command pick_folder not found"; then
  echo "note: pick_folder is not in the command table of this build; the dialog checks are skipped" >&2
else
  check "folder dialog answered" answer_dialog "Select a folder to scan for AI models" "$home/chosen one"
  check "chosen folder reaches the page" wait_for "$log" "probe:picked=$home/chosen one" 20
  check "dialog still open while the page is replaced" answer_dialog "Select a folder to scan for AI models" "$home/second"
  check "answer after the page was replaced is delivered" wait_for "$log" "answered pick_folder ok \"$home/second\"" 20
fi
check "replaced page works" wait_for "$log" "probe:phase2" 20
# The page's content policy, tried from inside the page.
check "own image loads; inline script, eval, foreign image and frame are blocked" \
  has "$log" "probe:policy own-img=loaded foreign-img=blocked inline=blocked eval=blocked frame=blocked"
check "every blocked attempt was a policy violation" \
  has "$log" "violations=frame-src,img-src,script-src"
check "no frame loaded the page" bash -c "! grep -q 'probe:frame-loaded' '$log'"
check "reload refused" has "$log" "tarnwell-trace: refused reload tarnwell://localhost/index.html?phase=2"
check "the table keeps its rows after the refused reload" has "$log" "probe:rows-after-reload=3"
loads=$(grep -c "tarnwell-trace: loaded" "$log")

# Links of the page: a new window and a navigation away are refused; the page itself keeps working.
xdotool mousemove --window "$w" 550 150 click 1
check "new window refused" wait_for "$log" "refused new window https://example.invalid/new" 10
check "page answered the click" wait_for "$log" "probe:clicked-new-window" 10
xdotool mousemove --window "$w" 550 550 click 1
check "link navigation refused" wait_for "$log" "refused navigation https://example.invalid/nav" 10

# The context menu: editing items where there is text to edit, nothing elsewhere (no Back, Reload, link items).
right_click "$w" 110 25
check "editing items on a text field" test "$(last_menu)" = "cut,copy,paste,delete,-,select-all"
shot context-menu-field
xdotool key Escape
wait_until 10 no_popup
right_click "$w" 950 60
check "no menu on the page itself" test "$(last_menu)" = "none"
right_click "$w" 550 300
check "no menu on a link" test "$(last_menu)" = "none"
check "no navigation item offered anywhere" \
  bash -c "! grep 'tarnwell-trace: context-menu ' '$log' | grep -Eq 'back|forward|stop|reload|link'"
xdotool key Escape

# A second launch hands over: it exits 0, and the first window comes back from minimised with the focus.
xdotool windowminimize "$w"
for _ in $(seq 50); do [ "$(wm_state "$w")" = "Iconic" ] && break; sleep 0.1; done
check "window minimised first" test "$(wm_state "$w")" = "Iconic"
timeout 20 "$probe" extra --args 2>>"$home/second.log"
check "second launch exits 0" test $? -eq 0
for _ in $(seq 50); do [ "$(wm_state "$w")" = "Normal" ] && break; sleep 0.1; done
check "window restored" test "$(wm_state "$w")" = "Normal"
wait_until 10 focused "$w"
check "window focused" focused "$w"
check "still one window" test "$(xdotool search --onlyvisible --name '^Tarnwell$' | wc -l)" -eq 1
check "page not reloaded" test "$(grep -c "tarnwell-trace: loaded" "$log")" -eq "$loads"

# A second launch while the first instance does not answer starts as an instance of its own.
kill -STOP "$probe_pid"
own=$home/own.log
started=$SECONDS
"$app" 2>"$own" &
own_pid=$!
pids+=($own_pid)
check "a launch against a stopped instance starts its own window" wait_for "$own" "tarnwell-trace: answered " 40
# A start takes a few seconds on a busy machine; waiting out GDBus's own 25 s timeout would take far longer.
check "within a few seconds ($((SECONDS - started)) s)" test $((SECONDS - started)) -le 15
# The hand-off gave up after about two seconds (the trace carries the time since the process started).
gave_up=$(sed -n 's/.*tarnwell-trace: instance own: .* \[+\([0-9]*\) ms\]/\1/p' "$own")
check "the hand-off waited about two seconds (${gave_up:-?} ms)" test "${gave_up:-99999}" -ge 1900 -a "${gave_up:-99999}" -le 5000
shot second-own-instance
kill "$own_pid"
wait "$own_pid" 2>/dev/null
kill -CONT "$probe_pid"

# Closing the window ends the process with 0.
wmctrl -i -c "$w"
timeout 20 tail --pid="$probe_pid" -f /dev/null
wait "$probe_pid"
check "closing ends the probe with 0" test $? -eq 0

# --- the shipped page ------------------------------------------------------------------------------------
log=$home/app.log
# One model for the table to show.
mkdir -p "$home/.cache/huggingface/hub/models--acme--tiny-llm/blobs"
truncate -s 2G "$home/.cache/huggingface/hub/models--acme--tiny-llm/blobs/weights"
"$app" >"$log" 2>&1 &
app_pid=$!
pids+=($app_pid)
check "shipped page answers its first command" wait_for "$log" "tarnwell-trace: answered " 40
check "shipped page served no 404" bash -c "! grep -q ' 404 ' '$log'"
w=$(main_window)
check "shipped window titled Tarnwell" test "$(xdotool getwindowname "$w")" = "Tarnwell"
check "the window has an icon" bash -c "xprop -id '$w' _NET_WM_ICON | grep -q 'Icon ('"
xdotool mousemove --window "$w" 1052 25 click 1
check "the shipped page scans" wait_for "$log" "tarnwell-trace: answered scan_all ok" 30
# The page has drawn what the scan found once two pictures of the window a moment apart are the same.
wait_until 20 drawn "$w"
shot shipped-window
check "the shipped page runs under its content policy" bash -c "! grep -Ei 'refused to|content security policy' '$log'"
wmctrl -i -c "$w"
timeout 20 tail --pid="$app_pid" -f /dev/null
wait "$app_pid"
check "closing ends the program with 0" test $? -eq 0

# Nothing but the fatal messages goes to standard error: no GTK critical or warning in any run.
check "no GTK critical or warning" no_gtk_complaints "$home/probe.log" "$home/second.log" "$own" "$log"
gtk_complaints "$home/probe.log" "$home/second.log" "$own" "$log" | sort | uniq -c | head >&2

# Without a display the program says so in its own words and exits 1.
for display in ":4242" ""; do
  expected="error while running the application: cannot open display${display:+: $display}"
  out=$(env -u WAYLAND_DISPLAY DISPLAY="$display" "$app" 2>&1)
  rc=$?
  check "no display ($display): exit 1" test $rc -eq 1
  check "no display ($display): \"$expected\", got \"$out\"" test "$out" = "$expected"
done

if ((failures)); then
  echo "--- probe log" >&2
  cat "$home/probe.log" >&2
  echo "--- app log" >&2
  cat "$home/app.log" >&2
fi
echo "window: $passes passed, $failures failed"
((failures == 0))
