// The whole program with the private sound server: a damaged band-calibration
// profile of the remembered device, and calls answered while another command
// waits. Started by tests/suites/window_e2e.sh in a home of this file's own.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, openSync, closeSync, readFileSync, writeFileSync, constants } from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  call,
  calibrateMonitor,
  device,
  nextEvent,
  pageControls,
  quitProgram,
  saveScreenshot as screenshot,
  startProgram,
  suiteEnv,
  until,
  withDeadline,
} from './support.mjs';

const {
  TARVO_BIN: bin,
  TARVO_E2E_HOME: home,
  TARVO_PULSE_CONTROL: pulse,
} = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_SCREENSHOT_DIR', 'TARVO_PULSE_CONTROL');

const profile = path.join(home, '.tarvo', 'calibrations', `${device}_band.json`);

const toasts = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[role=alert] .message')].map((m) => m.textContent);`);

describe('a damaged band-calibration profile of the remembered device', () => {
  let driver;
  after(() => quitProgram(driver));

  // A sound profile, remembered as the device to start with.
  test('set-up: the monitor is calibrated and remembered', async () => {
    calibrateMonitor(home);
    driver = await startProgram(bin);
    const started = await call(driver, 'start_audio_capture', { deviceName: device });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.deepEqual(await call(driver, 'get_calibration_status', { deviceName: device }), { ok: true, value: true });
    await quitProgram(driver);
    driver = undefined;
  });

  const good = () => JSON.parse(readFileSync(profile, 'utf8'));
  const withFactor = (text) => readFileSync(profile, 'utf8').replace(/"calibration_factor": [^,]*,/, `"calibration_factor": ${text},`);
  const cases = [
    [
      'a factor of -5',
      () => withFactor('-5.0'),
      'Unusable band calibration file: the calibration factor -5.0 is not a positive finite number',
    ],
    [
      'a factor of 0',
      () => withFactor('0.0'),
      'Unusable band calibration file: the calibration factor 0.0 is not a positive finite number',
    ],
    ['a factor of 1e999', () => withFactor('1e999'), 'Failed to parse band calibration file: '],
    ['a factor of NaN', () => withFactor('NaN'), 'Failed to parse band calibration file: '],
    ['random bytes', () => Buffer.from([0x8f, 0x03, 0xd9, 0x7b, 0x00, 0xff, 0x41, 0x7f, 0xc0]), 'Failed to read band calibration file: '],
  ];
  for (const [what, content, text] of cases) {
    test(`${what}: not calibrated, no levels, and a warning that names the file`, async () => {
      calibrateMonitor(home);
      assert.ok(good().calibration_factor > 0);
      writeFileSync(profile, content());
      driver = await startProgram(bin);
      const warning = await until('the warning', async () => (await toasts(driver)).find((t) => t.includes('calibrat')));
      assert.ok(warning.startsWith(text), warning);
      assert.ok(warning.includes(`(file "${profile}")`), warning);
      assert.ok(warning.endsWith(`"${device}" counts as not calibrated until it is calibrated again.`), warning);
      assert.deepEqual(await call(driver, 'get_calibration_status', { deviceName: device }), { ok: true, value: false });

      // The capture runs on the remembered device, but uncalibrated.
      const status = await call(driver, 'get_stream_status');
      assert.equal(status.value?.device_name, device, JSON.stringify(status));
      const frame = await nextEvent(driver, 'analysis', async () => {});
      assert.equal(frame.instant_db_a, null, JSON.stringify(frame));
      assert.equal(frame.db_a, null, JSON.stringify(frame));

      if (what === 'a factor of -5') {
        await screenshot(driver, 'damaged-profile-warning.png');
        // The device dialog offers a calibration instead of OK.
        const { menu, dialogsAre, dialogButton } = pageControls(() => driver);
        await menu('settings');
        await dialogsAre(['Audio Input Device'], 'the device dialog');
        await dialogButton('Calibration');
        assert.equal((await driver.findElements(By.xpath(`//div[@role='dialog']//button[normalize-space()='OK']`))).length, 0);
        await screenshot(driver, 'damaged-profile-device-dialog.png');
      }
      await quitProgram(driver);
      driver = undefined;
    });
  }
});

describe('calls answered while a command waits', () => {
  let driver;
  const fifo = path.join(home, 'clip-pipe.wav');
  // A reader waiting on the pipe gets a writer that closes at once: end of file.
  const letThePipeGo = () => {
    try {
      closeSync(openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK));
    } catch {
      // nobody reads it
    }
  };
  after(async () => {
    execFileSync(pulse, ['thaw']);
    letThePipeGo();
    await quitProgram(driver);
  });

  test('a named pipe given as a clip is refused at once, and the window goes on answering', async () => {
    calibrateMonitor(home);
    driver = await startProgram(bin);
    if (!existsSync(fifo)) execFileSync('mkfifo', [fifo]);
    // A window that waited on the pipe would never answer; the pipe gets a
    // writer after the test, so that the program can end.
    const answer = await withDeadline(call(driver, 'read_audio_file', { filePath: fifo }), 20000, 'answer for the pipe');
    assert.deepEqual(answer, { ok: false, error: 'Failed to read audio file: not a regular file' });
    assert.deepEqual(await call(driver, 'greet', { name: 'venue' }), { ok: true, value: 'Hello, venue! Welcome to Sonvara!' });
  });

  test('while the sound server does not answer, other calls are answered before the device list', async () => {
    execFileSync(pulse, ['freeze']);
    try {
      const order = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const ipc = window.__TARVO_IPC__;
        const order = [];
        const settle = (name) => () => order.push(name);
        const calls = [
          ipc.invoke('list_audio_input_devices').then(settle('list_audio_input_devices'), settle('list_audio_input_devices')),
          ipc.invoke('get_app_config').then(settle('get_app_config'), settle('get_app_config')),
          ipc.invoke('is_recording_active').then(settle('is_recording_active'), settle('is_recording_active')),
          ipc.invoke('greet', { name: 'x' }).then(settle('greet'), settle('greet')),
        ];
        Promise.all(calls).then(() => done(order));`);
      assert.equal(order.at(-1), 'list_audio_input_devices', JSON.stringify(order));
      await screenshot(driver, 'calls-while-the-sound-server-waits.png');
    } finally {
      execFileSync(pulse, ['thaw']);
    }
    const listed = await call(driver, 'list_audio_input_devices');
    assert.equal(listed.ok, true, JSON.stringify(listed));
  });
});
