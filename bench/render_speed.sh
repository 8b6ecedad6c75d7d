#!/usr/bin/env bash
# How much faster than real time tapewav renders an image of 20 programs of
# 30 KiB each (target: at least 1,000 times).
#   bench/render_speed.sh [build folder] [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for i in $(seq 1 20); do
  head -c 30720 /dev/urandom > "p$i.bin"
  "$build/tapejoin" -q tape.cas "p$i.bin" -nh "PROG$i" > /dev/null
done

best=""
for ((r = 0; r < runs; r++)); do
  t0=$EPOCHREALTIME
  "$build/tapewav" tape.cas tape.wav
  t1=$EPOCHREALTIME
  took=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
  best=$(awk -v a="$took" -v b="${best:-$took}" 'BEGIN { print (a < b ? a : b) }')
done
# Audio length from the header: data bytes / (rate x bytes a sample).
field() { od -A n -t "u$2" -j "$1" -N "$2" tape.wav | tr -d ' '; }
rate=$(field 24 4)
width=$(field 32 2)
data=$(field 40 4)
seconds=$(awk -v d="$data" -v r="$rate" -v w="$width" 'BEGIN { printf "%.1f", d / (r * w) }')
echo "image:        $(stat -c %s tape.cas) bytes, 20 programs of 30 KiB"
echo "audio:        $seconds s at $rate Hz, $((width * 8))-bit ($(stat -c %s tape.wav) bytes)"
echo "rendering:    $best s (best of $runs)"
echo "speed:        $(awk -v a="$seconds" -v b="$best" 'BEGIN { printf "%.0f", a / b }') x real time (target at least 1,000 x)"
