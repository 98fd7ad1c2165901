// What the whole-program tests share: calls through the page's bridge,
// polling, finding this run's program processes, and the page's part in a
// measurement from the private sound server.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

// Calls a command through the bridge the page's own client is built on and
// reports how it settled. `rawBytes` sends a raw byte body instead of args.
export async function call(driver, cmd, args, rawBytes) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const body = arguments[2] ? new Uint8Array(arguments[2]) : arguments[1];
     window.__TARVO_IPC__.invoke(arguments[0], body).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    cmd,
    args ?? {},
    rawBytes ?? null,
  );
}

export async function waitFor(predicate, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Processes of this run's program: its binary, carrying this run's marker.
export function programPids(bin, run) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== path.resolve(bin)) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`TARVO_E2E_RUN=${run}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

// Starts the program in its window under the driver and waits for its page.
export async function startProgram(bin) {
  const caps = new Capabilities({
    'webkitgtk:browserOptions': { binary: path.resolve(bin), args: ['--automation'] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(process.env.TARVO_WEBDRIVER_URL)), caps);
  await driver.manage().setTimeouts({ script: 10000 });
  await waitFor(async () => (await driver.getTitle()) === 'Sonvara', 15000, 'the page to load');
  return driver;
}

// Ends the driver's session; the window may be gone already.
export async function quitProgram(driver) {
  try {
    await driver?.quit();
  } catch {
    // the window closed itself before
  }
}

// Waits for the next back-end event of that name, listened for before `trigger` runs.
export async function nextEvent(driver, event, trigger) {
  await driver.executeAsyncScript(
    `const [event, done] = [arguments[0], arguments[arguments.length - 1]];
     const ipc = window.__TARVO_IPC__;
     window.__e2eEvent = undefined;
     const handler = ipc.transformCallback((message) => { window.__e2eEvent = message.payload; });
     ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler }).then(() => done());`,
    event,
  );
  await trigger();
  const pending = '(no event yet)';
  let payload;
  await waitFor(
    async () =>
      (payload = await driver.executeScript('return window.__e2eEvent === undefined ? arguments[0] : window.__e2eEvent', pending)) !== pending,
    15000,
    event,
  );
  return payload;
}

// Calibrates `device` against what it hears now as `levelDb`, keeps the
// profile and starts capture on it, so that the next start remembers it.
export async function calibrateAndRemember(driver, device, levelDb) {
  const complete = await nextEvent(driver, 'calibration-complete', async () => {
    const answer = await call(driver, 'start_calibration', { deviceName: device, referenceLevelDb: levelDb, durationSeconds: 4 });
    assert.deepEqual(answer, { ok: true, value: null });
  });
  assert.deepEqual(await call(driver, 'save_band_calibration', { profile: complete.profile }), { ok: true, value: null });
  const started = await call(driver, 'start_audio_capture', { deviceName: device });
  assert.equal(started.ok, true, JSON.stringify(started));
}

// The private sound server's capture source (tests/suites/window_e2e.sh).
export const device = 'venue.monitor';

// The monitor calibrated so that the tone (mean square 0.125 in the 1 kHz
// band) reads 110 dB: over the default limits of 102 dB(A) and 100 dB per band.
export function calibrateMonitor(home) {
  const folder = path.join(home, '.tarvo', 'calibrations');
  mkdirSync(folder, { recursive: true });
  const profile = {
    device_id: device,
    calibration_factor: Math.sqrt(10 ** 11 / 0.125),
    reference_level_db: 110.0,
    reference_frequency: 1000.0,
    measured_rms_squared_1000hz: 6000.0,
    sample_rate: 48000.0,
    calibration_date: '2026-01-01T00:00:00+00:00',
  };
  writeFileSync(path.join(folder, `${device}_band.json`), JSON.stringify(profile, null, 2));
}

// Keeps what the page receives for the test: the frames (the page itself
// sends each back through process_analysis), the report requests and the
// close answers.
export async function playThePage(driver) {
  const ready = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__TARVO_IPC__;
    const seen = (window.__e2e = { frames: 0, pdf: [], close: [] });
    const listen = (event, handler) =>
      ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: ipc.transformCallback(handler) });
    Promise.all([
      listen('analysis', () => seen.frames++),
      listen('generate-pdf', (m) => seen.pdf.push(m.payload)),
      listen('close-requested', (m) => seen.close.push(m.payload)),
    ]).then(() => done(true), (e) => done(String(e)));`);
  assert.equal(ready, true);
}

export const seen = (driver) => driver.executeScript('return window.__e2e');

export async function startMeasuring(driver) {
  await playThePage(driver);
  assert.deepEqual(await call(driver, 'init_background_session'), { ok: true, value: null });
  const started = await call(driver, 'start_audio_capture', { deviceName: device });
  assert.equal(started.ok, true, JSON.stringify(started));
  await waitFor(async () => (await seen(driver)).frames >= 2, 15000, 'the first analysed seconds');
}

