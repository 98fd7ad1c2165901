#!/usr/bin/env bash
# Builds in release mode and runs every benchmark, printing each figure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_TYPE=Release BUILD_DIR=build-release scripts/build.sh
build-release/tarvo_bench --benchmark_counters_tabular=true "$@"
