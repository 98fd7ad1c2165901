#!/usr/bin/env bash
# Installs what is missing, builds and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
# The release configuration the benchmarks use (scripts/bench.sh) builds with
# warnings as errors too: built here, so that it cannot break unseen.
echo "== release build of the benchmarks"
BUILD_TYPE=Release BUILD_DIR=build-release BUILD_PAGE=0 BUILD_TARGETS="tarvo tarvo_bench" scripts/build.sh
build-release/tarvo_bench --benchmark_list_tests >/dev/null
# Further suites (page logic, whole program, real sound server) live beside the
# C++ tests, one script each.
for suite in tests/suites/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite"
done
echo "All test suites passed."
