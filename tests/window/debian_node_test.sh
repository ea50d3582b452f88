#!/usr/bin/env bash
# The page's build, its unit tests, lint and type check, and its browser tests under Debian 12's own Node, the
# oldest that the page's tools must run on, whatever Node the machine has: Debian's nodejs is unpacked into a
# temporary folder, and in a mount namespace of this test alone /usr/share is overlaid with its files and
# /usr/bin/node is bound to a wrapper that finds its libnode. Needs root and Debian's archive; the page is built
# from a copy of ui/, so the tree's own node_modules and dist/ are left alone.
#   debian_node_test.sh <tarnwell-harness>
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
harness=$1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root, for the mount namespace"; exit 77; }
[ -e /usr/bin/node ] || fail "/usr/bin/node is missing: there is nothing to bind Debian's node over"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root" "$work/home" "$work/tmp"
# apt-get download drops to its own user, which must be able to write there.
chmod 755 "$work"
chown _apt "$work/debs" 2>/dev/null

# nodejs and libnode108 come from one source version; the candidate of libnode108 is Debian's even where
# another nodejs is pinned higher. scripts/bootstrap updates the package lists when they lack these packages.
version=$(apt-cache policy libnode108 | awk '/Candidate:/ {print $2}')
[ -n "$version" ] && [ "$version" != "(none)" ] || fail "Debian's libnode108 is not in the package lists"
(cd "$work/debs" && apt-get download -qq nodejs="$version" libnode108="$version" \
  node-acorn node-cjs-module-lexer node-undici node-xtend) || fail "apt-get download"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb"; done
libnode=$(find "$work/root" -name libnode.so.108 -print -quit)
[ -n "$libnode" ] || fail "libnode.so.108 is not in libnode108"
cat >"$work/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH=$(dirname "$libnode")\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH} exec $work/root/usr/bin/node "\$@"
EOF
chmod 755 "$work/node"

# The page's sources and what its tests read, without the tree's node_modules.
tar -C "$src" --exclude=ui/node_modules -cf - ui tests/browser CMakeLists.txt | tar -C "$work" -xf - \
  || fail "copying the page's sources"
mkdir "$work/src" && mv "$work/ui" "$work/tests" "$work/CMakeLists.txt" "$work/src/"

# npm ci takes the packages from the caller's npm cache, which the tree's own npm ci filled with the same
# versions; everything else runs in a temporary home.
npm_cache=$(npm config get cache)

inside='
set -euo pipefail
mount -t overlay overlay -o ro,lowerdir="$root/usr/share":/usr/share /usr/share
mount --bind "$work/node" /usr/bin/node
actual=$(node --version)
echo "node $actual"
case "$actual" in v18.*) ;; *) echo "FAIL: /usr/bin/node is $actual, not Debian 12'"'"'s 18" >&2; exit 1 ;; esac
cd "$work/src/ui"
npm ci --no-audit --no-fund --prefer-offline --logs-max=0 --cache "$npm_cache" --loglevel=error
# The bundle alone: the type check is one of the page'"'"'s tests, run once below.
node_modules/.bin/vite build --logLevel warn
# The page'"'"'s tests (type check, lint, unit tests) and the browser test files side by side, each as the test
# command runs it.
names=(unit) pids=()
npm test >"$work/unit.log" 2>&1 &
pids+=($!)
for t in ../tests/browser/*.test.mjs; do
  names+=("$(basename "$t")")
  node --test --test-reporter=spec "$t" >"$work/$(basename "$t").log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
  log=$work/${names[$i]}.log
  if wait "${pids[$i]}"; then
    echo "${names[$i]}: $(grep -E "^ℹ pass |Tests +[0-9]+ passed" "$log" | tr -s " " | paste -sd " ")"
  else
    failed=1
    echo "--- FAIL: ${names[$i]}" >&2
    cat "$log" >&2
  fi
done
exit $failed
'
HOME=$work/home TMPDIR=$work/tmp XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share NO_COLOR=1 TARNWELL_HARNESS=$harness root=$work/root work=$work \
  npm_cache=$npm_cache unshare --mount --propagation private bash -c "$inside" \
  || fail "the page under Debian's Node"
echo "debian node: passed"
