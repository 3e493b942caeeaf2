#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang (ASan + UBSan) and runs each for SECONDS (default 600).
# Usage: scripts/fuzz.sh [SECONDS] [BUILD_DIR]
# The check target's keys and the seed corpora are made once per BUILD_DIR/fuzz-work; the corpora
# in fuzz-work/corpus keep growing from run to run. A crash, a leak or a time-out leaves its input
# in fuzz-work/crashes and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build_dir=$(realpath -m "${2:-"$root/build-fuzz"}")  # absolute: the stores are found through XDG_DATA_HOME

CC=clang CXX=clang++ "$root/scripts/build.sh" "$build_dir" -DKORVELIN_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++

work="$build_dir/fuzz-work"
if [[ ! -d "$work/home" || ! -d "$work/seeds/recipient_entries" ]]; then
  "$build_dir/fuzz/korvelin-fuzz-seeds" "$work"
fi
export KORVELIN_FUZZ_HOME="$work/home"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$work/crashes"

failed=0
for target in check streaming_check zip_reader names serial page gost_primitives gost_block_ciphers \
    streebog key_containers recipient_entries; do
  corpus="$work/corpus/$target"
  log="$work/$target.log"
  mkdir -p "$corpus" "$work/seeds/$target"
  if ! "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$work/crashes/$target-" "$corpus" "$work/seeds/$target" >"$log" 2>&1; then
    echo "fuzz_$target: FAILED; the end of $log:"
    tail -n 60 "$log"
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz_$target: ${runs:-?} executions in $seconds s, corpus of $(find "$corpus" -type f | wc -l) inputs"
done
exit "$failed"
