#!/bin/sh
# Runs examples/Makefile with make -j8 over many copies of the example program
# in a scratch folder, and checks with tapelist that every program arrived on
# the one tape whole, once. A second run does nothing; after one program
# is removed, the tape is made again without it, and after one changes, the
# tape is made again and still holds each program once.
# Usage: makefile_example.sh MAKE EXAMPLES_DIR SCRATCH TAPEJOIN TAPELIST TAPEWAV
set -eu
make=$1 examples=$2 scratch=$3 tapejoin=$4 tapelist=$5 tapewav=$6
copies=16
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
fail() { echo "$*"; exit 1; }

cp "$examples/Makefile" .
i=1
while [ $i -le $copies ]; do
  cp "$examples/hello.bin" "prog$i.bin"
  i=$((i + 1))
done

run_make() {
  "$make" -j8 TAPEJOIN="$tapejoin" TAPEWAV="$tapewav" > make.log 2>&1 || { cat make.log; fail "make -j8 failed"; }
}
# check_tape [REMOVED]: every program but REMOVED is on the tape once, whole.
check_tape() {
  removed=${1:-0}
  expected=$copies
  [ "$removed" -eq 0 ] || expected=$((copies - 1))
  "$tapelist" tape.cas > listing.txt || { cat listing.txt; fail "tapelist found a fault"; }
  rows=$(grep -cE '^ *[0-9]+ .* PROG[0-9]+$' listing.txt || true)
  [ "$rows" -eq $expected ] || { cat listing.txt; fail "$rows files on the tape, not $expected"; }
  rm -rf extracted
  "$tapelist" --extract extracted tape.cas > extract.log || { cat extract.log; fail "extraction failed"; }
  i=1
  while [ $i -le $copies ]; do
    if [ $i -eq "$removed" ]; then
      [ ! -e "extracted/PROG$i.bin" ] || fail "PROG$i was removed but stays on the tape"
    else
      cmp "extracted/PROG$i.bin" "$examples/hello.bin" || fail "PROG$i did not come back whole"
    fi
    i=$((i + 1))
  done
  [ "$(head -c 4 tape.wav)" = RIFF ] || fail "tape.wav is not a WAV file"
}

run_make
check_tape
echo "make -j8: $copies programs on tape.cas, each whole, and tape.wav"

cp tape.cas first.cas
run_make
cmp tape.cas first.cas || fail "a second make changed the tape"

# A program removed: no file is newer than what make made, but the set changed.
rm prog5.bin
run_make
check_tape 5
echo "after a program was removed: the tape made again without it"

# A program changed: its file is newer than everything make made.
touch -d "@$(($(date +%s) + 5))" prog3.bin
run_make
check_tape 5
echo "after a program changed: the tape made again, each program on it once"
