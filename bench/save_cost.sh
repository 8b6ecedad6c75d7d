#!/usr/bin/env bash
# What one save costs, for the largest program tapejoin takes: 65,535 bytes
# without a header, which make a 69,667-byte cassette file.
#   bench/save_cost.sh [path/to/tapejoin] [pairs]
# Needs valgrind and strace. Prints figures; sets no pass or fail.
set -euo pipefail

tool=$(realpath "${1:-build/tapejoin}")
pairs=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 65535 /dev/urandom > prog.bin
expected_size=69667

# Instructions inside main, per byte written.
rm -f img.cas
valgrind --tool=callgrind --toggle-collect=main --callgrind-out-file=cg.out \
  "$tool" -q img.cas prog.bin -nh > /dev/null 2> cg.log
instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' cg.log)
written=$(stat -c %s img.cas)
[ "$written" -eq "$expected_size" ] || { echo "unexpected image size $written"; exit 1; }
echo "instructions in main:        $instructions ($(awk -v i="$instructions" -v b="$written" \
  'BEGIN { printf "%.2f", i / b }') per byte written; target at most 3)"

# Write calls that reach the image.
rm -f img.cas
strace -f -y -e trace=write,writev,pwrite64,pwritev -o st.log "$tool" -q img.cas prog.bin -nh > /dev/null
writes=$(grep -c 'img\.cas>' st.log || true)
echo "write calls on the image:    $writes (target 1)"

# Median of per-pair ratios, each pair run back to back so that load on the
# machine touches both sides alike.
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print v[m] }'; }
elapsed() { local t0=$EPOCHREALTIME; "$@" > /dev/null; local t1=$EPOCHREALTIME
            awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'; }

cp img.cas copy-source.cas
ratios=()
for ((i = 0; i < pairs; i++)); do
  rm -f img.cas copy.cas
  ours=$(elapsed "$tool" -q img.cas prog.bin -nh)
  theirs=$(elapsed cp copy-source.cas copy.cas)
  ratios+=("$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.4f", a / b }')")
done
echo "wall time against cp:        $(printf '%s\n' "${ratios[@]}" | median) x (median of $pairs pairs; target at most 1.1)"

ratios=()
for ((i = 0; i < pairs; i++)); do
  : > empty.cas
  truncate -s 4G sparse.cas
  small=$(elapsed "$tool" -q empty.cas prog.bin -nh)
  large=$(elapsed "$tool" -q sparse.cas prog.bin -nh)
  ratios+=("$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.4f", a / b }')")
done
echo "4 GiB image against empty:   $(printf '%s\n' "${ratios[@]}" | median) x (median of $pairs pairs; target at most 1.1)"
