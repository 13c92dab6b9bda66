#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds both stubs, the producer and the
# tests, and runs them (the Windows ones under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

cmake -S . -B build "${SELFPACK_GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$SELFPACK_JOBS"
ctest --test-dir build --output-on-failure -j "$SELFPACK_JOBS"
