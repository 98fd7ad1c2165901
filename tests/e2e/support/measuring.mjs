// The program measuring the private sound server's tone, and recording it:
// the shared set-ups, and recording waits that end on what the program
// reports (its recorded seconds, the page's events), not on elapsed time.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { call, closeWindow, nextEvent, startProgram } from './program.mjs';
import { until } from './wait.mjs';

// The private sound server's capture source (tests/suites/window_e2e.sh).
export const device = 'venue.monitor';

// The monitor calibrated so that the tone (mean square 0.125 in the 1 kHz
// band) reads `levelDb`, by default 110 dB: over the default limits of
// 102 dB(A) and 100 dB per band.
export function calibrateMonitor(home, levelDb = 110) {
  const folder = path.join(home, '.tarvo', 'calibrations');
  mkdirSync(folder, { recursive: true });
  const profile = {
    device_id: device,
    calibration_factor: Math.sqrt(10 ** (levelDb / 10) / 0.125),
    reference_level_db: levelDb,
    reference_frequency: 1000.0,
    measured_rms_squared_1000hz: 6000.0,
    sample_rate: 48000.0,
    calibration_date: '2026-01-01T00:00:00+00:00',
  };
  writeFileSync(path.join(folder, `${device}_band.json`), JSON.stringify(profile, null, 2));
}

// Calibrates `device` against what it hears now as `levelDb`, keeps the
// profile and starts capture on it, so that the next start remembers it.
export async function calibrateAndRemember(driver, device, levelDb) {
  const complete = await nextEvent(driver, 'calibration-complete', async () => {
    const answer = await call(driver, 'start_calibration', { deviceName: device, referenceLevelDb: levelDb, durationSeconds: 4 });
    assert.deepEqual(answer, { ok: true, value: null });
  });
  assert.deepEqual(await call(driver, 'save_band_calibration', { profile: complete.profile }), { ok: true, value: null });
  await startCapture(driver);
}

/**
 * The program started as a person's evening begins: the monitor calibrated
 * as `levelDb` and remembered in a first start, then a second start that
 * captures it from the start. Answers the second start's driver.
 */
export async function startWithRememberedDevice(bin, levelDb) {
  const first = await startProgram(bin, 30000);
  await calibrateAndRemember(first, device, levelDb);
  await closeWindow(first, bin);
  const driver = await startProgram(bin, 30000);
  await until('capture of the tone', async () => (await call(driver, 'get_stream_validity')).value === true, 30000);
  return driver;
}

async function startCapture(driver) {
  const started = await call(driver, 'start_audio_capture', { deviceName: device });
  assert.equal(started.ok, true, JSON.stringify(started));
}

// Keeps what the page receives for the test: the frames, the report
// requests and the close answers.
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

// Measures the monitor with the page played by the test, until the first
// analysed seconds have reached the page.
export async function startMeasuring(driver) {
  await playThePage(driver);
  assert.deepEqual(await call(driver, 'init_background_session'), { ok: true, value: null });
  await startCapture(driver);
  await until('the first analysed seconds', async () => (await seen(driver)).frames >= 2);
}

/** Keeps an upload credential (the program uploads only with one); answers the configuration before. */
export async function keepLicense(driver, key) {
  const config = (await call(driver, 'get_app_config')).value;
  assert.deepEqual(await call(driver, 'set_app_config', { newConfig: { ...config, license_key: key } }), { ok: true, value: null });
  return config;
}

/** The program started and measuring the monitor, with `licenseKey` kept first when given. */
export async function startMeasuringProgram(bin, { licenseKey } = {}) {
  const driver = await startProgram(bin);
  if (licenseKey) await keepLicense(driver, licenseKey);
  await startMeasuring(driver);
  return driver;
}

/** Starts a recording by its command; answers its session folder. */
export async function startRecording(driver, name) {
  const started = await call(driver, 'start_recording', { name });
  assert.equal(started.ok, true, JSON.stringify(started));
  return started.value;
}

/** Stops the recording by its command; answers the stop's summary. */
export async function stopRecording(driver) {
  const stopped = await call(driver, 'stop_recording');
  assert.equal(stopped.ok, true, JSON.stringify(stopped));
  return stopped.value;
}

/** Seconds the running recording has analysed and recorded, by the program's own count. */
export const recordedSeconds = async (driver) => (await call(driver, 'get_active_session_info')).value.duration_secs;

/** Waits until the running recording has recorded `seconds` seconds; answers the count. */
export async function untilRecorded(driver, seconds, ms = 1000 * seconds + 30000) {
  let last;
  return until(`${seconds} recorded seconds`, async () => ((last = await recordedSeconds(driver)) >= seconds ? last : false), ms).catch(
    (error) => assert.fail(`${error.message}; ${last} so far`),
  );
}
