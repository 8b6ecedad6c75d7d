#!/bin/sh
# Lints every manual page with mandoc: any message at all fails. The pages are
# copied into a manual tree of their own so that their references to each other
# (SEE ALSO) are looked up there, through the tree's own index; -W style asks
# for every message except the one that a referenced page is not part of the
# base system.
# Usage: man_lint.sh MANDOC MAKEWHATIS SCRATCH MANDIR
set -eu
mandoc=$1 makewhatis=$2 scratch=$3 mandir=$4
rm -rf "$scratch"
mkdir -p "$scratch/man1"
cp "$mandir"/*.1 "$scratch/man1/"
"$makewhatis" "$scratch"
status=0
out=$(cd "$scratch/man1" && MANPATH="$scratch" "$mandoc" -T lint -W style ./*.1 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "mandoc -T lint: exit status $status"
  exit 1
fi
echo "mandoc -T lint: nothing to report on $(ls "$scratch/man1" | tr '\n' ' ')"
