#!/bin/sh
# Builds the .deb from the build tree with CPack, checks its control fields,
# unpacks it into a scratch root with dpkg-deb -x, runs the installed tapejoin
# and tapelist on the shipped example, and formats every installed manual page
# with man -l.
# Usage: deb_package.sh CPACK BUILD_DIR SOURCE_DIR SCRATCH VERSION "TOOL..."
set -eu
cpack=$1 build=$2 source=$3 scratch=$4 version=$5 tools=$6
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "$*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
set -- "$scratch"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb, found: $*"
deb=$1
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tapejoin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = otherosfs ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ -z "$(field Depends)" ] || fail "Depends: $(field Depends)"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
cmp "$root/usr/share/doc/tapejoin/LICENSE" "$source/LICENSE" || fail "LICENSE differs"
cmp "$root/usr/share/doc/tapejoin/README.md" "$source/README.md" || fail "README.md differs"
for tool in $tools; do
  [ -x "$root/usr/bin/$tool" ] || fail "missing: /usr/bin/$tool"
  # No shared library at all, the C library's included: the package declares
  # no dependency, so the tools must start on any system it installs on.
  if command -v readelf > /dev/null; then
    needed=$(readelf -d "$root/usr/bin/$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -z "$needed" ] || fail "$tool needs shared libraries the package does not declare: $needed"
    ! readelf -l "$root/usr/bin/$tool" | grep -q 'INTERP' || fail "$tool needs a dynamic loader"
  fi
done

cd "$scratch"
out=$("$root/usr/bin/tapejoin" hello.cas "$source/examples/hello.bin") || fail "installed tapejoin failed: $out"
"$root/usr/bin/tapelist" --extract extracted hello.cas || fail "installed tapelist failed"
cmp extracted/DEFAULT.bin "$source/examples/hello.bin" || fail "the program did not come back as it went in"

for tool in $tools; do
  page=$root/usr/share/man/man1/$tool.1
  [ -f "$page" ] || fail "missing: /usr/share/man/man1/$tool.1"
  MANWIDTH=80 man -l "$page" > "$tool.txt" 2> "$tool.err" || { cat "$tool.err"; fail "man -l $tool.1 failed"; }
  [ ! -s "$tool.err" ] || { cat "$tool.err"; fail "man -l $tool.1 complained"; }
  for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$heading" "$tool.txt" || fail "man -l $tool.1: no $heading heading"
  done
  grep -q "^ *$tool " "$tool.txt" || fail "man -l $tool.1: no line naming $tool"
done
echo "installed from the .deb: $tools; the example went onto a tape and back; man -l formats every page"
