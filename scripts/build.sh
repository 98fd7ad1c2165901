#!/usr/bin/env bash
# Builds the page (when present) and the program, with its tests and
# benchmarks unless BUILD_TARGETS names fewer, into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
BUILD_DIR="${BUILD_DIR:-build}"
# BUILD_PAGE=0: the page in ui/dist is current already (a second configuration).
if [ -f ui/package.json ] && [ "${BUILD_PAGE:-1}" != 0 ]; then
  (cd ui && npm run --silent build)
fi
# CMAKE_ARGS: further settings of the configuration (scripts/sanitize.sh).
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-} >/dev/null
# BUILD_TARGETS: only these targets (scripts/run.sh builds the program alone).
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
