#!/usr/bin/env bash
# How long tapelist takes to list a 256 MiB image of 30 KiB programs, beside
# how long `wc -l` takes to read the same file (target: at most 2 x wc -l).
#   bench/list_speed.sh [build folder] [runs]
# The two run in turn, each pair on a file the first run brought into the
# page cache, and the best of each is compared. Prints figures; sets no pass or fail.
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-7}
tapejoin=$build/tapejoin
tapelist=$build/tapelist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Sixteen different programs, then the row of them over and over to 256 MiB.
for i in $(seq 1 16); do
  head -c 30720 /dev/urandom > "p$i.bin"
  "$tapejoin" -q row.cas "p$i.bin" -nh "PROG$i" > /dev/null
done
target=$((256 * 1024 * 1024))
row=$(stat -c %s row.cas)
for ((i = 0; i < target / row; i++)); do cat row.cas; done > image.cas
files=$(("$(stat -c %s image.cas)" / row * 16))

seconds() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" > /dev/null
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}
smaller() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { print (a < b ? a : b) }'; }

"$tapelist" image.cas > listing.txt  # warms the cache and checks the listing
listed=$(grep -c ' PROG' listing.txt || true)
[ "$listed" -eq "$files" ] || { echo "tapelist listed $listed files of $files"; exit 1; }
best_list=""
best_wc=""
for ((r = 0; r < runs; r++)); do
  best_list=$(smaller "$(seconds "$tapelist" image.cas)" "$best_list")
  best_wc=$(smaller "$(seconds wc -l image.cas)" "$best_wc")
done
echo "image:    $(stat -c %s image.cas) bytes, $files programs of 30 KiB"
echo "tapelist: $best_list s (best of $runs)"
echo "wc -l:    $best_wc s (best of $runs)"
echo "ratio:    $(awk -v a="$best_list" -v b="$best_wc" 'BEGIN { printf "%.2f", a / b }') x wc -l (target at most 2 x)"
