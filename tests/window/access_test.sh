#!/usr/bin/env bash
# The real window as a screen reader sees it, through AT-SPI (python3-pyatspi): what is announced and how the tabs
# are exposed. Runs inside `xvfb-run ... test_session.sh`.
#   access_test.sh <tarnwell>
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)

home=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/tmp"
# One model, 2 GiB, to scan and trash.
mkdir -p "$home/.cache/huggingface/hub/models--acme--tiny-llm/blobs"
truncate -s 2G "$home/.cache/huggingface/hub/models--acme--tiny-llm/blobs/weights"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export TMPDIR=$home/tmp GTK_THEME=Adwaita
unset NO_AT_BRIDGE

# The accessibility bus as a screen reader turns it on: the web view then builds its tree and sends its events.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || {
  echo "FAIL: the accessibility bus did not start" >&2
  exit 1
}
"$app" >"$home/app.log" 2>&1 &
pid=$!
/usr/bin/python3 "$here/access_events.py" "acme/tiny-llm" "2.15 GB"
rc=$?
((rc == 0)) || { echo "--- app log" >&2; cat "$home/app.log" >&2; }
exit $rc
