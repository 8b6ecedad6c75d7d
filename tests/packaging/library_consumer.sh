#!/bin/sh
# Installs the build into a scratch prefix, builds the consumer project under
# tests/consumer against it with find_package(tapejoin CONFIG REQUIRED), and
# runs it on a two-file image that the built tapejoin writes.
# Usage: library_consumer.sh CMAKE BUILD_DIR SOURCE_DIR SCRATCH TAPEJOIN CXX CXXFLAGS LDFLAGS BUILD_TYPE
set -eu
cmake=$1 build=$2 source=$3 scratch=$4 tapejoin=$5 cxx=$6 cxxflags=$7 ldflags=$8 build_type=$9
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "$*"; exit 1; }
quietly() {
  log=$1
  shift
  "$@" > "$scratch/$log.log" 2>&1 || { cat "$scratch/$log.log"; fail "failed: $*"; }
}

quietly install "$cmake" --install "$build" --prefix "$scratch/prefix"
quietly configure "$cmake" -S "$source/tests/consumer" -B "$scratch/build" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_BUILD_TYPE="$build_type"
found=$(sed -n 's/^tapejoin_DIR:PATH=//p' "$scratch/build/CMakeCache.txt")
case "$found" in
  "$scratch/prefix"/*) ;;
  *) fail "the consumer found tapejoin in $found, not in the scratch prefix" ;;
esac
quietly build "$cmake" --build "$scratch/build"

cd "$scratch"
quietly save1 "$tapejoin" two.cas "$source/examples/hello.bin" first
quietly save2 "$tapejoin" two.cas "$source/examples/hello.bin" second
out=$("$scratch/build/count_files" two.cas) || fail "count_files failed: $out"
echo "count_files two.cas: $out"
[ "$out" = "2 files, 0 faults, a 44-byte WAV header" ] || fail "expected: 2 files, 0 faults, a 44-byte WAV header"
