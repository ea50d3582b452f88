#!/usr/bin/env bash
# The install tree: `cmake --install` into a temporary prefix gives exactly the program, its desktop entry,
# icons, metadata and documents; the desktop tools accept them; the installed program starts under a virtual
# display, finds its icon in the theme of that prefix and answers the page's first command.
#   install_test.sh <build dir>
set -uo pipefail
build=$1

prefix=$(mktemp -d)
home=$(mktemp -d)
# The X server that xvfb-run starts below is ended by xvfb-run, but not when xvfb-run is stopped by a signal: what
# still runs with an authority file in this test's home is this test's, and goes with it.
trap 'pkill -f -- "-auth $home/" 2>/dev/null; rm -rf "$prefix" "$home"' EXIT

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  "$@" || { failures=$((failures + 1)); echo "FAIL: $what" >&2; }
}

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

expected="bin/tarnwell
share/applications/com.tarnwell.app.desktop
share/doc/tarnwell/changelog.gz
share/doc/tarnwell/copyright
share/icons/hicolor/128x128/apps/com.tarnwell.app.png
share/icons/hicolor/256x256/apps/com.tarnwell.app.png
share/icons/hicolor/32x32/apps/com.tarnwell.app.png
share/man/man1/tarnwell.1.gz
share/metainfo/com.tarnwell.app.metainfo.xml"
installed=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
check "installs exactly the program, its desktop files and its documents" test "$installed" = "$expected"
[ "$installed" = "$expected" ] || diff <(echo "$expected") <(echo "$installed") >&2
check "the program is executable" test -x "$prefix/bin/tarnwell"
for size in 32 128 256; do
  check "icon ${size}x${size} has its size" \
    test "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/com.tarnwell.app.png")" = "${size}x${size}"
done

desktop=$prefix/share/applications/com.tarnwell.app.desktop
out=$(desktop-file-validate "$desktop" 2>&1)
check "desktop-file-validate accepts the entry with nothing to say: $out" test -z "$out"
for line in "Name=Tarnwell" "Exec=tarnwell" "Icon=com.tarnwell.app" "StartupNotify=true"; do
  check "desktop entry has $line" grep -qx -- "$line" "$desktop"
done

out=$(appstreamcli validate --no-net "$prefix/share/metainfo/com.tarnwell.app.metainfo.xml" 2>&1)
rc=$?
check "appstreamcli validates the metadata" test $rc -eq 0
check "appstreamcli has no error, warning or info: $out" bash -c "! grep -Eq '^[EWI]: ' <<<\"\$1\"" _ "$out"
# The release notes are the changelog's: its newest version, and that version's first note.
changelog=$(cd "$(dirname "$0")/../.." && pwd)/CHANGELOG.md
newest=$(sed -n 's/^## \([0-9.]*\) (\([0-9-]*\))$/<release version="\1" date="\2">/p' "$changelog" | head -1)
first_note=$(awk '/^## /{n++} n==1 && /^- /{print substr($0, 3, 40); exit}' "$changelog")
metainfo=$prefix/share/metainfo/com.tarnwell.app.metainfo.xml
check "the AppStream release is the changelog's newest: $newest" grep -qF -- "$newest" "$metainfo"
check "the AppStream release carries the changelog's notes" grep -qF -- "<li>$first_note" "$metainfo"
out=$(man --warnings -l "$prefix/share/man/man1/tarnwell.1.gz" 2>&1 >/dev/null)
check "the man page reads without a warning: $out" test -z "$out"

# Started from the install tree, as the menu would, in a temporary home.
mkdir -p "$home/.config" "$home/.local/share" "$home/tmp"
mkdir -p -m 0700 "$home/runtime"
log=$home/app.log
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
  XDG_RUNTIME_DIR=$home/runtime TMPDIR=$home/tmp NO_AT_BRIDGE=1 TARNWELL_TRACE_BRIDGE=1 \
  XDG_DATA_DIRS="$prefix/share:/usr/share" \
  PATH="$prefix/bin:$PATH" timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
    tarnwell 2>"$1" &
    pid=$!
    for _ in $(seq 400); do grep -q "tarnwell-trace: answered " "$1" && break; sleep 0.1; done
    # The window manager class that StartupWMClass names.
    w=$(timeout 20 xdotool search --sync --onlyvisible --name "^Tarnwell\$" | head -1)
    [ -n "$w" ] && xprop -id "$w" WM_CLASS >>"$1"
    kill $pid; wait $pid' _ "$log" 2>/dev/null
check "the installed program answers its first command" grep -q "tarnwell-trace: answered " "$log"
check "the installed program takes its icon from the theme" grep -q "tarnwell-trace: icon theme com.tarnwell.app" "$log"
class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
check "StartupWMClass ($class) is the window's class" grep -q "WM_CLASS(STRING) = \"com.tarnwell.app\", \"$class\"" "$log"
((failures == 0)) || { echo "--- log" >&2; cat "$log" >&2; }
echo "install: $failures failed"
((failures == 0))
