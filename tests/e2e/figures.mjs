// Measures the running program (see scripts/page_figures.sh).
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { calibrateAndRemember, call, closeWindow, pageControls, programPids, quitProgram, sleep, startProgram, until } from './support.mjs';

const bin = process.env.TARVO_BIN;
const seconds = Number(process.env.TARVO_FIGURES_SECONDS ?? 60);
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const bootTime = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);

// Fields of /proc/<pid>/stat after the command name.
function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

// The program and every process below it (the web view's processes).
function tree() {
  const [root] = programPids(bin);
  if (!root) throw new Error('the program is not running');
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(stat(entry)[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const fields = stat(pid);
      sum += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // ended meanwhile
    }
  }
  return sum;
}

function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      sum += Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // ended meanwhile
    }
  }
  return sum;
}

async function cpuPercent(window) {
  const pids = tree();
  const before = pids.map((pid) => cpuTicks([pid]));
  const start = process.hrtime.bigint();
  await sleep(window * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const per = pids.map((pid, i) => ((cpuTicks([pid]) - before[i]) / ticksPerSecond / elapsed) * 100);
  const name = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      return String(pid);
    }
  };
  const total = per.reduce((a, b) => a + b, 0);
  return `${total.toFixed(2)} % of one core (${pids.map((pid, i) => `${name(pid)} ${per[i].toFixed(2)}`).join(', ')})`;
}

async function firstAnalysisAfterStart(driver) {
  const [pid] = programPids(bin);
  const startedAt = (bootTime + Number(stat(pid)[19]) / ticksPerSecond) * 1000;
  const arrivedAt = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__TARVO_IPC__;
    const handler = ipc.transformCallback(() => done(Date.now()));
    ipc.invoke('plugin:event|listen', { event: 'analysis', target: { kind: 'Any' }, handler });`);
  return (arrivedAt - startedAt) / 1000;
}

const report = (name, value) => console.log(`${name.padEnd(44)} ${value}`);

let driver = await startProgram(bin, 30000);
await calibrateAndRemember(driver, 'venue.monitor', 94);
await closeWindow(driver, bin);

driver = await startProgram(bin, 30000);
report('start to first analysed second in the page', `${(await firstAnalysisAfterStart(driver)).toFixed(2)} s`);
report('processes', tree().length);
// Start-up has settled after these seconds.
await sleep(10000);
report(`CPU idle, measuring (${seconds} s)`, await cpuPercent(seconds));
report('PSS, all processes, idle', `${(pssKiB(tree()) / 1024).toFixed(1)} MiB`);

if ((await call(driver, 'is_recording_active')).ok) {
  await pageControls(() => driver).topBar('Start recording');
  await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
  // The recording's start has settled after these seconds.
  await sleep(5000);
  report(`CPU recording (${seconds} s)`, await cpuPercent(seconds));
  report('PSS, all processes, recording', `${(pssKiB(tree()) / 1024).toFixed(1)} MiB`);
  await call(driver, 'stop_recording');
} else {
  report('CPU recording', 'not measured: the back end has no session commands');
}
await quitProgram(driver);
