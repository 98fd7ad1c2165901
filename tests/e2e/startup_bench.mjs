// Start-up figures (scripts/bench_startup.sh): the program, with a remembered
// and calibrated device, from its process start to its page's first paint, to
// each step of the page's start-up and to the first analysed second; beside
// it a bare WebKitGTK page (MiniBrowser showing one paragraph) from its
// process start to its first paint. Each is started `runs` times; the medians
// are printed with their range.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { calibrateMonitor, call, closeWindow, device, programPids, startProgram, until, withDeadline } from './support.mjs';

const runs = Number(process.argv[2] ?? 5);
const bin = process.env.TARVO_BIN;
const browser = process.env.TARVO_BARE_BROWSER;
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// When a process started, in milliseconds since the epoch (to 1/CLK_TCK s).
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - ticks / ticksPerSecond) * 1000;
}

const STEPS = ['script-loaded', 'mounted', 'background-session', 'status', 'capture-started', 'first-samples', 'first-analysis'];

// The page's own timeline, read once its first analysed second has arrived.
async function pageTimeline(driver) {
  await until(
    'the first analysed second',
    async () => driver.executeScript(`return performance.getEntriesByName('tarvo:first-analysis').length > 0`),
    30000,
  );
  return driver.executeScript(`
    const at = {};
    for (const e of performance.getEntriesByType('mark')) at[e.name.replace('tarvo:', '')] = e.startTime;
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    return { origin: performance.timeOrigin, paint: paint ? paint.startTime : null, at };`);
}

const closeProgram = (driver) => closeWindow(driver, bin);

async function programRun() {
  const driver = await startProgram(bin);
  const [pid] = programPids(bin);
  const start = startedAt(pid);
  const t = await pageTimeline(driver);
  await closeProgram(driver);
  const fromStart = (ms) => t.origin + ms - start;
  const figures = { navigation: t.origin - start, 'first paint': fromStart(t.paint) };
  for (const step of STEPS) figures[step] = fromStart(t.at[step]);
  // From asking for capture (right after the status check) to the stream's
  // first samples: the device stream's own wait for its first buffer, and what
  // the first analysed second would take without it.
  figures['capture asked to first samples'] = t.at['first-samples'] - t.at.status;
  figures['first analysis after first paint'] = t.at['first-analysis'] - t.paint;
  figures['same, samples at once'] = figures['first analysis after first paint'] - figures['capture asked to first samples'];
  return figures;
}

// The bare page tells a small server of ours its first paint.
async function bareRun() {
  const page =
    '<!doctype html><meta charset="utf-8"><title>bare</title><p>A bare page.</p><script>' +
    'new PerformanceObserver((list, observer) => {' +
    ' const p = list.getEntriesByName("first-contentful-paint")[0]; if (!p) return; observer.disconnect();' +
    ' fetch("/paint", { method: "POST", body: JSON.stringify({ origin: performance.timeOrigin, paint: p.startTime }) });' +
    ' }).observe({ type: "paint", buffered: true });</script>';
  let report;
  const reported = new Promise((resolve) => (report = resolve));
  const server = http.createServer((req, res) => {
    if (req.method !== 'POST') {
      res.setHeader('content-type', 'text/html');
      res.end(page);
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.end();
      report(JSON.parse(body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const child = spawn(browser, [`http://127.0.0.1:${server.address().port}/`], { stdio: 'ignore' });
  try {
    const start = startedAt(child.pid);
    const t = await withDeadline(reported, 30000, 'paint');
    return { navigation: t.origin - start, 'first paint': t.origin + t.paint - start };
  } finally {
    child.kill();
    await new Promise((resolve) => child.once('exit', resolve));
    server.close();
  }
}

function summary(results) {
  const lines = [];
  for (const name of Object.keys(results[0])) {
    const values = results.map((r) => r[name]).sort((a, b) => a - b);
    const median = values[Math.floor(values.length / 2)];
    lines.push(
      `  ${name.padEnd(36)} ${(median / 1000).toFixed(2)} s  (${(values[0] / 1000).toFixed(2)}-${(values[values.length - 1] / 1000).toFixed(2)})`,
    );
  }
  return lines.join('\n');
}

// The device is calibrated and remembered before the runs: each start then
// begins capture by itself.
calibrateMonitor(process.env.HOME);
{
  const driver = await startProgram(bin);
  const started = await call(driver, 'start_audio_capture', { deviceName: device });
  if (!started.ok) throw new Error(`capture did not start: ${JSON.stringify(started)}`);
  await closeProgram(driver);
}

const bare = [];
const program = [];
for (let i = 0; i < runs; i++) {
  bare.push(await bareRun());
  program.push(await programRun());
}
const median = (list, name) => list.map((r) => r[name]).sort((a, b) => a - b)[Math.floor(list.length / 2)];
console.log(`Start-up, median of ${runs} starts (range), from each process's start:`);
console.log(`bare WebKitGTK page:\n${summary(bare)}`);
console.log(`program:\n${summary(program)}`);
console.log(
  `first paint: program ${(median(program, 'first paint') / median(bare, 'first paint')).toFixed(2)} x the bare page's (goal 1.2 x); ` +
    `first analysed second ${(median(program, 'first analysis after first paint') / 1000).toFixed(2)} s after the first paint ` +
    `(goal 1.5 s; ${(median(program, 'same, samples at once') / 1000).toFixed(2)} s if the device delivered its first samples at once)`,
);
