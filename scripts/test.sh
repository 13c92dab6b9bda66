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
# Runs a stage, keeping going when it fails, and notes its last line for the summary.
stage() {
  local name=$1 log
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || failed=1
  summary+=("$name: $(grep -E 'tests passed|tests failed|^fuzz ' "$log" | tail -3 | paste -sd ';' - || true)")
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
    -DSELFPACK_BUILD_FUZZERS=ON -DSELFPACK_WINDOWS=OFF &&
    cmake --build build-fuzz --target fuzzers -j "$SELFPACK_JOBS" &&
    scripts/fuzz.sh build-fuzz "${SELFPACK_FUZZ_SECONDS:-60}"
}

stage "tests" build_and_test build -DCMAKE_BUILD_TYPE=Release
stage "tests with ASan+UBSan" build_and_test build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSELFPACK_SANITIZERS=address,undefined -DSELFPACK_WINDOWS=OFF
stage "fuzzing" fuzz

echo
printf '%s\n' "${summary[@]}"
exit $failed
