// What the window costs while nobody touches it (scripts/bench_quiet.sh): the
// CPU of the program's web process, as a share of one core, in the states a
// window is left in for a night, each over the same window of time as a bare
// WebKitGTK page (MiniBrowser showing one number that changes each second)
// that runs beside it for the whole run. Prints each state's share, the bare
// page's over the same seconds and their ratio.
//
// States, in the order they are taken:
//   dialog (first start)     a new home: the input device dialog opens by itself
//   measuring                the calibrated tone measured, no dialog
//   recording                a recording of the tone (below the limit), no dialog
//   dialog, no device        no sound server: the dialog opened from the menu, empty
//   nothing changing         no sound server, the dialog closed
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import { By, Key } from 'selenium-webdriver';
import {
  call,
  calibrateMonitor,
  closeWindow,
  device,
  programPids,
  sleep,
  startProgram,
  startRecording,
  stopRecording,
  until,
  untilRecorded,
  untilReport,
} from './support.mjs';

const seconds = Number(process.argv[2] ?? 20);
const bin = process.env.TARVO_BIN;
const browser = process.env.TARVO_BARE_BROWSER;
const pulse = process.env.TARVO_PULSE_CONTROL;
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
// Time for what a state change starts to be over: a dialog's fade, and a new
// window's page, which works most of a core for some 5 s after its first
// status (measured second by second); measured before that, a state's share
// came out up to four times its steady share.
const SETTLE_MS = 8000;

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), rest: stat.slice(stat.lastIndexOf(')') + 2).split(' ') };
}

// CPU time a process has used so far, in seconds (user + system).
function cpuSeconds(pid) {
  const { rest } = statFields(pid);
  return (Number(rest[11]) + Number(rest[12])) / ticksPerSecond;
}

// The web process that shows `parent`'s page: its youngest one (its name is
// cut to 15 characters). An earlier one, left from before the page's own
// navigation, may still be ending.
function webProcessOf(parent) {
  let found = null;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, rest } = statFields(entry);
      const started = Number(rest[19]);
      if (Number(rest[1]) === parent && comm.startsWith('WebKitWebProces') && (!found || started > found.started)) {
        found = { pid: Number(entry), started };
      }
    } catch {
      // gone meanwhile
    }
  }
  return found?.pid ?? null;
}

// The bare page: one number, changed once a second.
const barePage =
  '<!doctype html><meta charset="utf-8"><title>bare</title><p>Level: <span id="n">0</span> dB</p><script>' +
  'let n = 0; setInterval(() => { document.getElementById("n").textContent = (60 + (n++ % 40) / 2).toFixed(1); }, 1000);</script>';

async function startBarePage() {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(barePage);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const child = spawn(browser, [`http://127.0.0.1:${server.address().port}/`], { stdio: 'ignore' });
  const web = await until("the bare page's web process", () => webProcessOf(child.pid), 30000);
  return {
    web,
    async stop() {
      child.kill();
      await new Promise((resolve) => child.once('exit', resolve));
      server.close();
    },
  };
}

const rows = [];

// Both web processes over the same `seconds`, after the state has settled.
async function measure(state, programWeb, bareWeb) {
  await sleep(SETTLE_MS);
  const t0 = performance.now();
  const p0 = cpuSeconds(programWeb);
  const b0 = cpuSeconds(bareWeb);
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - t0) / 1000;
  const program = (cpuSeconds(programWeb) - p0) / elapsed;
  const bare = (cpuSeconds(bareWeb) - b0) / elapsed;
  rows.push({ state, program, bare });
  console.log(`  ${state.padEnd(20)} ${pct(program)}  bare ${pct(bare)}  ${(program / bare).toFixed(1)} x`);
}

const pct = (share) => `${(share * 100).toFixed(1).padStart(5)} %`;

async function programWebProcess() {
  const [pid] = programPids(bin);
  return until("the program's web process", () => webProcessOf(pid), 15000);
}

const dialogTitles = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[role=dialog] .title')].map((t) => t.textContent.trim())`);

async function untilDialog(driver, open) {
  await until(open ? 'the input device dialog' : 'no dialog', async () => {
    const titles = await dialogTitles(driver);
    return open ? titles.includes('Audio Input Device') : titles.length === 0;
  });
}

// "Configure" in the side menu, as a person opens the dialog.
async function openDialog(driver) {
  await driver.findElement(By.css('button.burger[aria-label="Menu"]')).click();
  await until('the menu entry "Configure" to take a click', async () => {
    await driver.findElement(By.css('button.entry[data-dialog=settings]')).click();
    return true;
  });
  await untilDialog(driver, true);
  // The menu's own slide is over before the measuring starts (it closes with the dialog open).
}

async function closeDialog(driver) {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await untilDialog(driver, false);
}

const bare = await startBarePage();
console.log(`Web process CPU (share of one core) over ${seconds} s in each state, beside a bare page over the same seconds:`);
try {
  calibrateMonitor(process.env.HOME);

  // A new home with the sound server: the first start opens the dialog.
  let driver = await startProgram(bin);
  let web = await programWebProcess();
  await untilDialog(driver, true);
  await measure('dialog (first start)', web, bare.web);

  const started = await call(driver, 'start_audio_capture', { deviceName: device });
  if (!started.ok) throw new Error(`capture did not start: ${JSON.stringify(started)}`);
  await closeDialog(driver);
  await until('the first analysed second', () =>
    driver.executeScript(`return performance.getEntriesByName('tarvo:first-analysis').length > 0`),
  );
  await measure('measuring', web, bare.web);

  // Below the limit, as most of a night is: the meters change each second
  // without the warning pulse.
  execFileSync(pulse, ['tone', '0.1']);
  const folder = await startRecording(driver, 'Quiet bench');
  await untilRecorded(driver, 2);
  await measure('recording', web, bare.web);
  await stopRecording(driver);
  await untilReport(folder);
  await closeWindow(driver, bin);

  // No sound server: no device, and the remembered one cannot start.
  execFileSync(pulse, ['stop']);
  driver = await startProgram(bin);
  web = await programWebProcess();
  await until('the start-up to try the remembered device', () =>
    driver.executeScript(`return performance.getEntriesByName('tarvo:status').length > 0`),
  );
  await measure('nothing changing', web, bare.web);
  await openDialog(driver);
  await measure('dialog, no device', web, bare.web);
  await closeWindow(driver, bin);
} finally {
  await bare.stop();
}

const ratio = (state) => {
  const row = rows.find((r) => r.state === state);
  return row.program / row.bare;
};
const measuring = ratio('measuring');
console.log(
  `goals: measuring ${measuring.toFixed(1)} x (at most 1.5 x); ` +
    `dialogs ${ratio('dialog (first start)').toFixed(1)} x and ${ratio('dialog, no device').toFixed(1)} x (no more than measuring); ` +
    `nothing changing ${ratio('nothing changing').toFixed(1)} x (at most 1.5 x)`,
);
