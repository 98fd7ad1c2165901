#!/usr/bin/env bash
# Builds in release mode and runs every benchmark, printing each figure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_TYPE=Release BUILD_DIR=build-release scripts/build.sh
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
build-release/tarvo_bench --benchmark_counters_tabular=true --benchmark_out="$out" --benchmark_out_format=json "$@"
# Rates of audio analysed are shown as multiples of real time.
node -e '
const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).benchmarks;
console.log("\nFigures:");
for (const b of runs) {
  const x = b.x_real_time !== undefined ? `  ${b.x_real_time.toFixed(0)} x real time` : "";
  console.log(`${b.name}: ${b.real_time.toFixed(3)} ${b.time_unit}${x}`);
}' "$out"
