// Runs the report benchmark bundle (ui/src/lib/report/benchInEngine.ts) in
// WebKitGTK's own browser through WebKitWebDriver and in Node, and prints
// for each session its time (median of `runs` after a first one) and the
// memory the first report takes: the peak resident size of the engine's
// process during it above its size just before (the kernel's high-water
// mark, reset before the report; the engine's collector decides how much
// garbage that holds) and, in Node, the heap the report held at most and
// kept alive at most, from Node's own account at each collection. A fresh
// browser or Node process per session. Started by scripts/bench_report.sh.
// Usage: node report_bench.mjs <bundle.js> <page.html> [runs]
//        node report_bench.mjs --node <bundle.js> <session> <runs> (one Node measurement)
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import v8 from 'node:v8';
import vm from 'node:vm';
import { newSession } from './support.mjs';

const MiB = 1024 * 1024;

function status(pid, field) {
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

/** Resets the processes' peak resident sizes; answers what they hold now. */
function resetPeaks(pids) {
  return pids.map((pid) => {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return status(pid, 'VmRSS');
  });
}

const extraPeak = (pids, before) => Math.max(...pids.map((pid, i) => status(pid, 'VmHWM') - before[i]));

async function measure(engine, runs) {
  const first = await engine.once();
  const millis = [];
  for (let i = 0; i < runs; i++) millis.push((await engine.once()).millis);
  return { first, millis };
}

if (process.argv[2] === '--node') {
  const [bundle, session, runs] = process.argv.slice(3);
  vm.runInThisContext(readFileSync(bundle, 'utf8'));
  const bench = globalThis.ReportBench;
  bench.prepare(session);
  globalThis.gc();
  const base = process.memoryUsage().heapUsed;
  const before = resetPeaks([process.pid]);
  // Node also tells its heap at every collection: the most it held just
  // before one (garbage included) and the most still alive after one.
  const profiler = new v8.GCProfiler();
  profiler.start();
  const first = await bench.once();
  const end = process.memoryUsage().heapUsed;
  const collections = profiler.stop().statistics;
  const extra = extraPeak([process.pid], before);
  const heldMost = Math.max(end, ...collections.map((c) => c.beforeGC.heapStatistics.usedHeapSize)) - base;
  const liveMost = Math.max(0, ...collections.map((c) => c.afterGC.heapStatistics.usedHeapSize - base));
  const { millis } = await measure(bench, Number(runs));
  console.log(JSON.stringify({ first, extra, heap: { heldMost, liveMost }, millis }));
  process.exit(0);
}

const [bundle, page, runs = 5] = process.argv.slice(2);

// This run's web processes: the page's engine and any spare one.
function webProcesses() {
  const run = process.env.TARVO_E2E_RUN;
  return readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      return (
        readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces') &&
        readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`TARVO_E2E_RUN=${run}`)
      );
    } catch {
      return false;
    }
  });
}

async function inWebKit(session) {
  const driver = await newSession(process.env.REPORT_BENCH_BROWSER);
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    await driver.get(pathToFileURL(page).href);
    await driver.executeScript('ReportBench.prepare(arguments[0])', session);
    const engine = {
      once: async () => {
        const result = await driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           ReportBench.once().then(done, (e) => done({ error: String(e) }));`,
        );
        if (result.error) throw new Error(result.error);
        return result;
      },
    };
    const pids = webProcesses();
    const before = resetPeaks(pids);
    const first = await engine.once();
    const extra = extraPeak(pids, before);
    const { millis } = await measure(engine, Number(runs));
    const version = await driver.executeScript('return navigator.userAgent.match(/AppleWebKit\\/[\\d.]+/)?.[0] ?? ""');
    return { first, extra, millis, version };
  } finally {
    await driver.quit();
  }
}

function inNode(session) {
  const out = execFileSync(process.execPath, ['--expose-gc', process.argv[1], '--node', bundle, session, String(runs)], {
    encoding: 'utf8',
    maxBuffer: 16 * MiB,
  });
  return JSON.parse(out.trim().split('\n').pop());
}

function line(engine, session, r) {
  const heap = r.heap ? `, heap +${(r.heap.heldMost / MiB).toFixed(1)} MiB at most (+${(r.heap.liveMost / MiB).toFixed(1)} MiB alive)` : '';
  const sorted = [...r.millis].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return (
    `report ${session} in ${engine}: first ${(r.first.millis / 1000).toFixed(2)} s, ` +
    `then median ${(median / 1000).toFixed(2)} s (${(sorted[0] / 1000).toFixed(2)}-${(sorted[sorted.length - 1] / 1000).toFixed(2)}, ${sorted.length} runs); ` +
    `first report's memory: process peak +${(r.extra / MiB).toFixed(1)} MiB${heap}; ${r.first.bytes} bytes`
  );
}

vm.runInThisContext(readFileSync(bundle, 'utf8'));
for (const session of Object.keys(globalThis.ReportBench.SESSIONS)) {
  const webkit = await inWebKit(session);
  console.log(line(`WebKitGTK ${webkit.version}`, session, webkit));
  console.log(line(`Node ${process.version}`, session, inNode(session)));
}
