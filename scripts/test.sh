#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds both stubs, the producer and the
# tests, and runs them (the Windows ones under wine); then runs the Linux tests once more
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), and each fuzz target for
# $SELFPACK_FUZZ_SECONDS seconds (default 60; build-fuzz, with clang). A summary of the
# three ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

summary=()
failed=0
passed_count=0
failed_count=0
# Runs a stage, keeping going when it fails, notes its last lines for the summary and adds its
# tests (and fuzz targets) to the totals.
stage() {
  local name=$1 log line total bad
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || failed=1
  # ctest's closing count, and every fuzz target's line.
  summary+=("$name: $({ grep -E 'tests passed|tests failed' "$log" | tail -1; grep -E '^fuzz ' "$log"; } | paste -sd ';' - || true)")
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed_count=$((passed_count + total - bad))
    failed_count=$((failed_count + bad))
  fi
  passed_count=$((passed_count + $(grep -cE '^fuzz [a-z_]+: passed' "$log" || true)))
  failed_count=$((failed_count + $(grep -cE '^fuzz [a-z_]+: FAILED' "$log" || true)))
  # A stage that failed before its tests ran counts as one failure.
  if [ -z "$line" ] && ! grep -qE '^fuzz ' "$log"; then
    failed_count=$((failed_count + 1))
  fi
  rm -f "$log"
}

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "${SELFPACK_GENERATOR[@]}" "$@" &&
    cmake --build "$dir" -j "$SELFPACK_JOBS" &&
    ctest --test-dir "$dir" --output-on-failure -j "$SELFPACK_JOBS"
}

fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz "${SELFPACK_GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSELFPACK_BUILD_FUZZERS=ON -DSELFPACK_WINDOWS=OFF -DSELFPACK_WERROR=ON -DSELFPACK_LINT=ON &&
    cmake --build build-fuzz --target fuzzers -j "$SELFPACK_JOBS" &&
    ctest --test-dir build-fuzz --output-on-failure -R '^clang_tidy$' &&
    scripts/fuzz.sh build-fuzz "${SELFPACK_FUZZ_SECONDS:-60}"
}

# The main build also checks the sources: their format and clang-tidy's findings.
stage "tests" build_and_test build -DCMAKE_BUILD_TYPE=Release -DSELFPACK_WERROR=ON -DSELFPACK_LINT=ON
stage "tests with ASan+UBSan" build_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSELFPACK_SANITIZERS=address,undefined -DSELFPACK_WINDOWS=OFF -DSELFPACK_WERROR=ON
stage "fuzzing" fuzz

echo
printf '%s\n' "${summary[@]}"
[ "$failed" -eq 0 ] || [ "$failed_count" -gt 0 ] || failed_count=1
echo "$passed_count passed, $failed_count failed"
exit $failed
