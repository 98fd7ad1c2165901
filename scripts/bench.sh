#!/usr/bin/env bash
# Builds in release mode and runs every benchmark, printing each figure; the
# analyser's figures stand beside a peer's, measured in the same run. Then the
# session report at 12 and 72 hours (scripts/bench_report.sh) and the start-up
# beside a bare WebKitGTK page (scripts/bench_startup.sh) and the window's
# CPU left alone in each state beside such a page (scripts/bench_quiet.sh),
# with the release program. Arguments go to the C++ benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
# The peer runs the same bank of band-passes with scipy's sosfilt; only this
# script needs its packages.
scripts/deps.sh python3 python3-numpy python3-scipy

BUILD_TYPE=Release BUILD_DIR=build-release scripts/build.sh
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
build-release/tarvo_bench --benchmark_counters_tabular=true --benchmark_out="$out" --benchmark_out_format=json "$@"

# The system's own Python (another one may come first on PATH), three times:
# the median stands for the peer.
peer=()
for _ in 1 2 3; do
  line="$(/usr/bin/python3 bench/peer_scipy_bank.py 48000 30)"
  echo "peer: $line"
  peer+=("$(sed -n 's/.*x_realtime=\([0-9.]*\).*/\1/p' <<<"$line")")
done

# Rates of audio analysed are shown as multiples of real time, and the
# analyser's as a multiple of the peer's too.
node -e '
const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).benchmarks;
const peer = process.argv.slice(2).map(Number).sort((a, b) => a - b)[1];
console.log("\nFigures:");
for (const b of runs) {
  const x = b.x_real_time !== undefined ? `  ${b.x_real_time.toFixed(0)} x real time` : "";
  const width = b.lane_width !== undefined ? `  (lane width ${b.lane_width})` : "";
  const ratio = b.name.startsWith("BM_Analyser") && b.x_real_time !== undefined
    ? `  = ${(b.x_real_time / peer).toFixed(1)} x the peer` : "";
  const memory = b.peak_rss_mib !== undefined
    ? `  peak memory ${b.peak_rss_mib.toFixed(1)} MiB for ${b.clips_mib.toFixed(0)} MiB of clips` : "";
  console.log(`${b.name}: ${b.real_time.toFixed(3)} ${b.time_unit}${x}${width}${ratio}${memory}`);
}
console.log(`Peer (scipy sosfilt, same bank, median of 3): ${peer.toFixed(1)} x real time`);
' "$out" "${peer[@]}"

echo
echo "Session report:"
TARVO_BIN=build-release/tarvo scripts/bench_report.sh
echo
TARVO_BIN=build-release/tarvo scripts/bench_startup.sh
echo
TARVO_BIN=build-release/tarvo scripts/bench_quiet.sh
