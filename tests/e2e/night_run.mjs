// One recording through a compressed night (see scripts/night_figures.sh): the
// program measuring the private sound server's tone, started with Record and
// stopped with Stop Recording in its window, while the sound server is killed
// and started again, its sink suspended, the server stopped for short stalls,
// the program itself held still, and the page's web process killed. Keeps the
// session folder, the wall-clock times of the faults, the times at which the
// page received each analysed second and every notice the window showed, for
// scripts/night_check.py to judge.
import { execFileSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  attachAfterPageLoss,
  call,
  closeWindow,
  pageControls,
  programPids,
  quitProgram,
  sleep,
  startWithRememberedDevice,
  until,
  webProcesses,
} from './support.mjs';

const bin = process.env.TARVO_BIN;
const pulse = process.env.TARVO_PULSE_CONTROL;
const pulseWork = process.env.TARVO_PULSE_WORK;
const out = process.env.TARVO_NIGHT_OUT;
const minutes = Number(process.env.TARVO_NIGHT_MINUTES ?? 30);
// The faults in the order they come, spread evenly over the recording.
const plan = (
  process.env.TARVO_NIGHT_FAULTS ??
  'kill,stall:0.7,hold:0.7,suspend,kill,stall:1.2,hold:2.5,page,kill,suspend,stall:1.8,hold:4.5,kill,suspend,stall:2.5,hold:5,kill'
).split(',');
const killOutage = 5000;
const suspendOutage = 6000;

const iso = (ms) => new Date(ms).toISOString();
const log = (text) => {
  const line = `${iso(Date.now())} ${text}`;
  console.log(line);
  appendFileSync(path.join(out, 'run.log'), `${line}\n`);
};
const serverPid = () => Number(readFileSync(path.join(pulseWork, 'server.pid'), 'utf8'));

// The page keeps when each analysed second reached it; the run drains it
// every few seconds. Installed again when the page was loaded anew.
async function listenForSeconds(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    if (window.__night) return done('kept');
    window.__night = [];
    const ipc = window.__TARVO_IPC__;
    const handler = ipc.transformCallback((m) => window.__night.push({ stamp: m.payload.timestamp, at: Date.now() }));
    ipc.invoke('plugin:event|listen', { event: 'analysis', target: { kind: 'Any' }, handler }).then(() => done('new'), (e) => done(String(e)));`);
}

// The page keeps every notice it shows, with when it came and when it went
// (a notice whose text changes counts again); installed again when the page
// was loaded anew.
function watchNotices(driver) {
  return driver.executeScript(`
    if (window.__nightNotices) return;
    window.__nightNotices = [];
    const page = Math.random().toString(36).slice(2);
    const live = new Map();
    let next = 0;
    const look = () => {
      for (const [message, { id, text }] of live) {
        if (message.isConnected && message.textContent === text) continue;
        live.delete(message);
        window.__nightNotices.push({ id, gone: Date.now() });
      }
      for (const message of document.querySelectorAll('[role=alert] .message')) {
        if (live.has(message)) continue;
        const id = page + '-' + next++;
        live.set(message, { id, text: message.textContent });
        window.__nightNotices.push({ id, text: message.textContent, at: Date.now() });
      }
    };
    new MutationObserver(look).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
    look();`);
}

const received = [];
const notices = [];
let draining = true;
async function drain() {
  for (;;) {
    try {
      const state = await listenForSeconds(driver);
      if (state === 'new' && received.length > 0) log('listening to the page again (it was loaded anew)');
      await watchNotices(driver);
      received.push(...(await driver.executeScript('const seen = window.__night || []; window.__night = []; return seen;')));
      for (const seen of await driver.executeScript('const seen = window.__nightNotices; window.__nightNotices = []; return seen;')) {
        const shown = notices.find((n) => n.id === seen.id);
        if (shown) shown.gone = seen.gone;
        else {
          notices.push(seen);
          log(`notice: ${seen.text}`);
        }
      }
    } catch (error) {
      log(`the page did not answer: ${String(error.message ?? error).split('\n')[0]}`);
    }
    // Once more after the end is asked for, for what came since.
    if (!draining) break;
    await sleep(2000);
  }
}

// Stops the processes (SIGSTOP) for the given seconds, then lets them go on.
async function holdStill(pids, fault, seconds) {
  for (const pid of pids) process.kill(pid, 'SIGSTOP');
  fault.start = Date.now();
  await sleep(seconds * 1000);
  for (const pid of pids) process.kill(pid, 'SIGCONT');
  fault.end = Date.now();
  fault.seconds = seconds;
  fault.lost_input = false;
}

const faults = [];
const attachedDrivers = [];
async function inject(kind) {
  const [what, arg] = kind.split(':');
  const fault = { kind: what, start: Date.now() };
  if (what === 'kill') {
    // kill -9 of the daemon, as a crash; its tone players go with it.
    execFileSync(pulse, ['kill']);
    fault.start = Date.now();
    await sleep(killOutage);
    fault.end = Date.now();
    execFileSync(pulse, ['start']);
    fault.lost_input = true;
  } else if (what === 'suspend') {
    execFileSync('pactl', ['suspend-sink', 'venue', '1']);
    fault.start = Date.now();
    await sleep(suspendOutage);
    execFileSync('pactl', ['suspend-sink', 'venue', '0']);
    fault.end = Date.now();
    fault.lost_input = true;
  } else if (what === 'stall') {
    await holdStill([serverPid()], fault, Number(arg));
  } else if (what === 'hold') {
    // The program itself held still, as a swamped machine would: the sound
    // server keeps its input meanwhile, up to the stream's buffer (whether a
    // hold outgrew it, night_check.py measures from the rows).
    fault.pids = programPids(bin);
    await holdStill(fault.pids, fault, Number(arg));
  } else if (what === 'page') {
    const pids = webProcesses(bin);
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    fault.start = fault.end = Date.now();
    fault.pids = pids;
    fault.lost_input = false;
    // The driver's session ends with the page: the night goes on through a
    // driver of its own attached to the program, on the page loaded again.
    const attached = await attachAfterPageLoss(driver, bin, 30000);
    attachedDrivers.push(attached.driverProcess);
    driver = attached.session;
    await until('the page loaded again', async () => (await driver.executeScript('return document.title')) === 'Sonvara', 60000);
  } else {
    throw new Error(`no fault "${kind}"`);
  }
  faults.push(fault);
  log(`${kind}: ${iso(fault.start)} to ${iso(fault.end)}`);
  if (fault.lost_input) {
    await until('the input back', async () => (await call(driver, 'get_stream_validity')).value === true, 60000).catch((e) =>
      log(`input not back: ${e.message}`),
    );
  }
}

mkdirSync(out, { recursive: true });
let driver = await startWithRememberedDevice(bin, 94);
const controls = pageControls(() => driver);
await listenForSeconds(driver);
await watchNotices(driver);
const draining$ = drain();

await controls.openTopBar();
await until('the title field', async () => (await controls.typeInto('session-name', 'Night'), true));
await controls.topBar('Start recording');
await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
const startedAt = Date.now();
const folder = (await call(driver, 'get_active_session_info')).value.folder_path;
log(`recording in ${folder} for ${minutes} min with ${plan.length} faults`);

const length = minutes * 60000;
const step = length / (plan.length + 1);
for (const [i, kind] of plan.entries()) {
  const due = startedAt + step * (i + 1);
  await sleep(Math.max(0, due - Date.now()));
  await inject(kind);
}
await sleep(Math.max(0, startedAt + length - Date.now()));

// The stop is pressed on the page the driver holds (after a page crash, the
// one loaded again); the folder is kept whatever came of it.
let stopped = true;
const stoppedAt = Date.now();
try {
  await controls.topBar('Stop recording');
  log('Stop Recording pressed');
  await until('the recording to stop', async () => (await call(driver, 'is_recording_active')).value === false, 60000);
  await until('the report', () => readdirSync(folder).includes('session_report.pdf'), 120000);
  log('report saved');
} catch (error) {
  stopped = false;
  log(`the stop failed: ${error.message}`);
}
draining = false;
await draining$;

cpSync(folder, path.join(out, 'session'), { recursive: true });
const times = (f) => ({ ...f, start: iso(f.start), end: iso(f.end) });
writeFileSync(
  path.join(out, 'run.json'),
  JSON.stringify(
    {
      started_at: iso(startedAt),
      stop_pressed_at: iso(stoppedAt),
      stopped,
      faults: faults.map(times),
      received,
      notices: notices.map(({ text, at, gone }) => ({ text, at: iso(at), gone: gone && iso(gone) })),
    },
    null,
    1,
  ),
);
if (stopped) await closeWindow(driver, bin, 60000).catch(() => quitProgram(driver));
else await quitProgram(driver);
for (const attached of attachedDrivers) attached.kill();
process.exitCode = stopped ? 0 : 1;
