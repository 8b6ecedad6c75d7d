#!/bin/sh
# Builds the Windows .zip from the cross build with CPack, unpacks it, checks
# that it holds every .exe, the licence and the README in one folder of its
# own, and runs the unpacked tapejoin.exe and tapelist.exe (under the
# emulator) on the shipped example.
# Usage: windows_zip.sh CMAKE CPACK BUILD_DIR SOURCE_DIR SCRATCH VERSION "TOOL..." EMULATOR...
set -eu
cmake=$1 cpack=$2 build=$3 source=$4 scratch=$5 version=$6 tools=$7
shift 7
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "$*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
name=tapejoin-$version-windows-x86_64
[ -f "$scratch/out/$name.zip" ] || fail "no $name.zip in: $(ls "$scratch/out")"
echo "package: $name.zip"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && "$cmake" -E tar xf "$scratch/out/$name.zip") || fail "cannot unpack $name.zip"
[ "$(ls "$scratch/unpacked")" = "$name" ] || fail "the .zip does not unpack into one folder $name"
folder=$scratch/unpacked/$name
expected=$(for entry in $tools; do echo "$entry.exe"; done; echo LICENSE; echo README.md)
[ "$(ls "$folder" | sort)" = "$(echo "$expected" | sort)" ] ||
  fail "the folder holds $(ls "$folder" | tr '\n' ' '), not $(echo "$expected" | tr '\n' ' ')"
cmp "$folder/LICENSE" "$source/LICENSE" || fail "LICENSE differs"
cmp "$folder/README.md" "$source/README.md" || fail "README.md differs"

cd "$scratch"
cp "$source/examples/hello.bin" hello.bin
"$@" "$folder/tapejoin.exe" hello.cas hello.bin > tapejoin.log 2>&1 || { cat tapejoin.log; fail "tapejoin.exe failed"; }
"$@" "$folder/tapelist.exe" --extract extracted hello.cas > tapelist.log 2>&1 ||
  { cat tapelist.log; fail "tapelist.exe failed"; }
cmp extracted/DEFAULT.bin hello.bin || fail "the program did not come back as it went in"
echo "unpacked: $(ls "$folder" | tr '\n' ' '); the example went onto a tape and back"
