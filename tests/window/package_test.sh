#!/usr/bin/env bash
# The Debian package, made by CPack from the build tree and read back with dpkg-deb: its name, its fields,
# its files and its Depends as dpkg-shlibdeps found them; lintian finds nothing to warn about, and the program
# is hardened as Debian's own packages are.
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
./usr/share/doc/tarnwell/changelog.gz
./usr/share/doc/tarnwell/copyright
./usr/share/icons/hicolor/128x128/apps/com.tarnwell.app.png
./usr/share/icons/hicolor/256x256/apps/com.tarnwell.app.png
./usr/share/icons/hicolor/32x32/apps/com.tarnwell.app.png
./usr/share/man/man1/tarnwell.1.gz
./usr/share/metainfo/com.tarnwell.app.metainfo.xml"
check "the package holds exactly the program, its desktop files and its documents" test "$files" = "$expected"
[ "$files" = "$expected" ] || diff <(echo "$expected") <(echo "$files") >&2
listing=$(dpkg-deb -c "$deb")
check "the packaged program is executable" grep -Eq '^-rwxr-xr-x .* \./usr/bin/tarnwell$' <<<"$listing"

description=$(field Description)
check "a summary and an extended description of several lines" test "$(wc -l <<<"$description")" -ge 5
check "no description line is longer than 80 columns" bash -c '! awk "length > 80" <<<"$1" | grep -q .' _ "$description"

# lintian leaves its mldbm-elf-* files in $TMPDIR: they go with this test's own folder.
mkdir "$out/tmp"
lint=$(TMPDIR=$out/tmp lintian -I --tag-display-limit 0 "$deb" 2>&1)
check "lintian reports no error and no warning" bash -c '! grep -E "^[EW]: " <<<"$1"' _ "$lint"
check "lintian reports no hardening tag" bash -c '! grep -E "hardening-" <<<"$1"' _ "$lint"
[ -z "$lint" ] || echo "$lint" >&2

# What lintian does not look at: the stack protector, control-flow protection, and again binding and relocations.
dpkg-deb -x "$deb" "$out/root"
program=$out/root/usr/bin/tarnwell
check "the program calls the stack protector's check" bash -c "readelf --dyn-syms -W '$program' | grep -q __stack_chk_fail"
check "the program calls fortified functions" bash -c "readelf --dyn-syms -W '$program' | grep -Eq '__[a-z_]+_chk@'"
# Debian 12's C start files carry no CET note, so the linker marks no program for IBT; the landing pads that
# -fcf-protection puts at the start of each function are there (main, in the unstripped build).
check "the program's functions start with a landing pad" \
  bash -c "objdump -d --disassemble=main '$build/tarnwell' | grep -q endbr64"
check "the program binds every symbol at start" bash -c "readelf -d '$program' | grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW'"
check "the program's relocations are read-only after start" bash -c "readelf -lW '$program' | grep -q GNU_RELRO"
check "the program carries no .comment section" bash -c "! readelf -SW '$program' | grep -q '\.comment'"
check "the changelog is the package's own, newest version first" \
  bash -c "zcat '$out/root/usr/share/doc/tarnwell/changelog.gz' | head -1 | grep -qx 'tarnwell ($version) unstable; urgency=medium'"
echo "package: $failures failed"
((failures == 0))
