#!/usr/bin/env bash
# Runs a command on a session bus of its own whose services (dconf, gvfsd, the accessibility bus) keep their
# files in temporary folders, not in the caller's home.
#   test_session.sh <command...>
set -uo pipefail
dirs=$(mktemp -d)
trap 'rm -rf "$dirs"' EXIT
mkdir -p -m 0700 "$dirs/runtime"
mkdir -p "$dirs/cache" "$dirs/config" "$dirs/data"
XDG_RUNTIME_DIR=$dirs/runtime XDG_CACHE_HOME=$dirs/cache XDG_CONFIG_HOME=$dirs/config XDG_DATA_HOME=$dirs/data \
  dbus-run-session -- "$@"
