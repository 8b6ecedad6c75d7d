#!/usr/bin/env bash
# The decoder's scorecard: for each condition a worn deck plays, blocks
# recovered over every seed and bytes wrong, then the share of blocks
# recovered with white noise at 8, 6 (target at least 95 %) and 4 dB SNR, each
# beside what the machine's own reader recovers, and the SNR at which each
# first loses a block.
#   bench/scan_scorecard.sh [build folder] [seeds]
set -euo pipefail
build=${1:-build}
seeds=${2:-5}
cmake --build "$build" --target scan_scorecard > /dev/null
"$build/tests/scan_scorecard" "$seeds"
