#!/usr/bin/env bash
# The Debian package, made by CPack from the build tree and read back with dpkg-deb: its name, its fields,
# its files and its Depends as dpkg-shlibdeps found them.
#   package_test.sh <build dir> <version>
set -uo pipefail
build=$1
version=$2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  "$@" || { failures=$((failures + 1)); echo "FAIL: $what" >&2; }
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$out/tarnwell_${version}_amd64.deb
check "the package is named tarnwell_${version}_amd64.deb" test -f "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" test "$(field Package)" = "tarnwell"
check "Version" test "$(field Version)" = "$version"
check "Architecture" test "$(field Architecture)" = "amd64"
check "Maintainer" test "$(field Maintainer)" = "Tarnwell <hello@tarnwell.app>"
check "Section" test "$(field Section)" = "utils"
depends=$(field Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libcurl4; do
  check "Depends names $lib: $depends" grep -Eq "(^|, )$lib( |,|$)" <<<"$depends"
done

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort)
expected="./usr/bin/tarnwell
./usr/share/applications/com.tarnwell.app.desktop
./usr/share/icons/hicolor/128x128/apps/com.tarnwell.app.png
./usr/share/icons/hicolor/256x256/apps/com.tarnwell.app.png
./usr/share/icons/hicolor/32x32/apps/com.tarnwell.app.png
./usr/share/metainfo/com.tarnwell.app.metainfo.xml"
check "the package holds exactly the program and its desktop files" test "$files" = "$expected"
[ "$files" = "$expected" ] || diff <(echo "$expected") <(echo "$files") >&2
listing=$(dpkg-deb -c "$deb")
check "the packaged program is executable" grep -Eq '^-rwxr-xr-x .* \./usr/bin/tarnwell$' <<<"$listing"
echo "package: $failures failed"
((failures == 0))
