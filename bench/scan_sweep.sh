#!/usr/bin/env bash
# The decoder beside the machine's own reader over the sweep: for each point,
# blocks the machine read, blocks tapescan's decoder heard, and blocks the
# machine read that the decoder missed (or heard wrong), over every seed.
#   bench/scan_sweep.sh [build folder] [seeds]
set -euo pipefail
build=${1:-build}
seeds=${2:-3}
cmake --build "$build" --target scan_sweep > /dev/null
"$build/tests/scan_sweep" "$seeds"
