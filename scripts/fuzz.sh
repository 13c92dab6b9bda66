#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, all at once, each from the seed
# corpus (regenerated) and its own growing corpus, under a malloc limit: an allocation that
# a length in the data cannot back is a failure. Prints one line per target and fails when
# any target found something (its input is kept in <build>/fuzz-artifacts/).
#
#   scripts/fuzz.sh [BUILD_DIR [SECONDS]]     defaults: build-fuzz, $SELFPACK_FUZZ_SECONDS or 60
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-${SELFPACK_FUZZ_SECONDS:-60}}

"$build/bin/make_fuzz_corpus" "$build/fuzz-seeds" || exit 1
declare -A pids
for target in archive_reader entry_loop check integrity_record tree_part; do
  mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-artifacts/$target"
  extra=()
  # The check command prints a line per input; libFuzzer's own output survives the mask.
  [ "$target" = check ] && extra=(-close_fd_mask=3)
  "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target/" "${extra[@]}" \
    "$build/fuzz-corpus/$target" "$build/fuzz-seeds/$target" >"$build/fuzz-$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in archive_reader entry_loop check integrity_record tree_part; do
  wait "${pids[$target]}"
  status=$?
  log="$build/fuzz-$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: passed, ${runs:-?} runs in ${seconds} s, ${coverage:-no coverage}"
  else
    failed=1
    echo "fuzz $target: FAILED (exit $status), see $log and $build/fuzz-artifacts/$target/"
    grep -m 3 -E 'ERROR|check failed|SUMMARY' "$log"
  fi
done
exit $failed
