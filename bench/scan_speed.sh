#!/usr/bin/env bash
# How much faster than real time a one-hour recording (44,100 Hz, 16-bit,
# mono) decodes (target: at least 1,000 times on one core), and the peak
# memory it takes (target: at most 16 MiB). Through tapescan when it is
# built, else through the scan_speed bench program (the WAV reader and the
# decoder, as tapescan uses them).
#   bench/scan_speed.sh [build folder] [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 24 programs of 30 KiB: about an hour of tape.
for i in $(seq 1 24); do
  head -c 30720 /dev/urandom > "p$i.bin"
  "$build/tapejoin" -q tape.cas "p$i.bin" -nh "PROG$i" > /dev/null
done
"$build/tapewav" --rate 44100 --bits 16 tape.cas tape.wav
field() { od -A n -t "u$2" -j "$1" -N "$2" tape.wav | tr -d ' '; }
seconds=$(awk -v d="$(field 40 4)" 'BEGIN { printf "%.1f", d / (44100 * 2) }')

if [[ -x "$build/tapescan" ]]; then
  tool=tapescan
  run() { "$build/tapescan" tape.wav out.cas > /dev/null || true; }
else
  cmake --build "$build" --target scan_speed > /dev/null
  tool="scan_speed (tapescan is not built)"
  run() { "$build/tests/scan_speed" tape.wav > /dev/null; }
fi

best=""
for ((r = 0; r < runs; r++)); do
  t0=$EPOCHREALTIME
  run
  t1=$EPOCHREALTIME
  took=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
  best=$(awk -v a="$took" -v b="${best:-$took}" 'BEGIN { print (a < b ? a : b) }')
done
peak=$( { /usr/bin/time -f %M bash -c "$(declare -f run); build='$build'; run" > /dev/null; } 2>&1 | tail -1)

echo "recording:    $seconds s at 44100 Hz, 16-bit mono ($(stat -c %s tape.wav) bytes)"
echo "decoder:      $tool"
echo "decoding:     $best s (best of $runs)"
echo "speed:        $(awk -v a="$seconds" -v b="$best" 'BEGIN { printf "%.0f", a / b }') x real time (target at least 1,000 x)"
echo "peak memory:  $((peak / 1024)) MiB ($peak KiB; target at most 16 MiB)"
if [[ "$tool" == tapescan ]]; then
  cmp -s tape.cas out.cas && echo "output:       the image, byte for byte" || echo "output:       DIFFERS from the image"
fi
