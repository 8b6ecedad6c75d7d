#!/bin/sh
# `cmake --install` into a prefix, and again under DESTDIR: every tool in bin/,
# its manual page, README and LICENSE, the format and audio libraries with their headers and
# package configuration, and nothing written outside the staging folder.
# Usage: install_layout.sh CMAKE BUILD_DIR SCRATCH "TOOL..."
set -eu
cmake=$1 build=$2 scratch=$3 tools=$4
rm -rf "$scratch"
mkdir -p "$scratch"

fail() { echo "$*"; exit 1; }
check_tree() {
  root=$1
  for tool in $tools; do
    [ -x "$root/bin/$tool" ] || fail "missing: bin/$tool"
    [ -f "$root/share/man/man1/$tool.1" ] || fail "missing: share/man/man1/$tool.1"
  done
  for doc in README.md LICENSE; do
    [ -f "$root/share/doc/tapejoin/$doc" ] || fail "missing: share/doc/tapejoin/$doc"
  done
  for header in cassette_reader.h wav_reader.h; do
    [ -f "$root/include/tapejoin/$header" ] || fail "missing: include/tapejoin/$header"
  done
  set -- "$root"/lib*/cmake/tapejoin/tapejoinConfig.cmake
  [ -f "$1" ] || fail "missing: lib/cmake/tapejoin/tapejoinConfig.cmake"
  [ -f "$(dirname "$1")/tapejoinConfigVersion.cmake" ] || fail "missing: tapejoinConfigVersion.cmake"
  for library in format audio; do
    set -- "$root"/lib*/libtapejoin_$library.a
    [ -f "$1" ] || fail "missing: lib/libtapejoin_$library.a"
  done
  # An installed header may include only headers installed beside it.
  for header in "$root"/include/tapejoin/*.h; do
    for included in $(sed -n 's/^#include "\(.*\)"$/\1/p' "$header"); do
      [ -f "$root/include/tapejoin/$included" ] ||
        fail "$(basename "$header") includes $included, which is not installed"
    done
  done
}

"$cmake" --install "$build" --prefix "$scratch/prefix" > "$scratch/prefix.log" ||
  { cat "$scratch/prefix.log"; fail "cmake --install --prefix failed"; }
check_tree "$scratch/prefix"

DESTDIR="$scratch/stage" "$cmake" --install "$build" --prefix /opt/tapejoin > "$scratch/stage.log" ||
  { cat "$scratch/stage.log"; fail "cmake --install under DESTDIR failed"; }
check_tree "$scratch/stage/opt/tapejoin"
[ "$(ls "$scratch/stage")" = opt ] || fail "DESTDIR holds more than opt/: $(ls "$scratch/stage")"
[ "$(ls "$scratch/stage/opt")" = tapejoin ] || fail "DESTDIR/opt holds more than tapejoin/"
echo "installed under a prefix and under DESTDIR: $tools"
