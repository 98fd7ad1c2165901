// The settings dialogs in the real window, with the real sound server: a
// null sink "venue" with a 1 kHz tone at half of full scale, listed as the
// input device "venue.monitor", and a second sink "venue_aux". Started by
// tests/suites/window_e2e.sh after window.test.mjs.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { call, pageControls, quitProgram, saveScreenshot, startProgram, suiteEnv, until } from './support.mjs';

const {
  TARVO_BIN: bin,
  TARVO_E2E_HOME: home,
  TARVO_ADMIN_PASSWORD: adminPassword,
} = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_ADMIN_PASSWORD', 'TARVO_SCREENSHOT_DIR', 'TARVO_PULSE_CONTROL');

const configFile = path.join(home, '.config', 'tarvo', 'config.json');
const readConfig = () => JSON.parse(readFileSync(configFile, 'utf8'));
const DEVICE = 'venue.monitor';

let driver;
const { openDialogs, dialogsAre, dialogButton, press, typeInto, dialogText, menu, escape, logInIfAsked, topBar } = pageControls(
  () => driver,
);

const command = (cmd, args) => call(driver, cmd, args);

const screenshot = (name) => saveScreenshot(driver, `dialog-${name}.png`);

/**
 * The page's clock for the five-minute login: one-shot timers of exactly
 * 300,000 ms are held back until `passFiveMinutes`; every other timer runs.
 */
async function installLoginClock() {
  await driver.executeScript(`
    if (window.__passFiveMinutes) return;
    const realSet = window.setTimeout.bind(window);
    const realClear = window.clearTimeout.bind(window);
    const held = new Map();
    let next = 1;
    window.setTimeout = (fn, ms, ...args) => {
      if (ms !== 300000) return realSet(fn, ms, ...args);
      const id = 1e9 + next++;
      held.set(id, () => fn(...args));
      return id;
    };
    window.clearTimeout = (id) => (held.has(id) ? held.delete(id) : realClear(id));
    window.__passFiveMinutes = () => {
      const due = [...held.values()];
      held.clear();
      due.forEach((fn) => fn());
      return due.length;
    };`);
}

const passFiveMinutes = () => driver.executeScript('return window.__passFiveMinutes()');

/** Follows the back end's "analysis" events from now on. */
async function followFrames() {
  await driver.executeAsyncScript(`
    const done = arguments[0];
    window.__frames = [];
    if (window.__framesHandler) return done();
    const ipc = window.__TARVO_IPC__;
    window.__framesHandler = ipc.transformCallback((message) => window.__frames.push(message.payload));
    ipc.invoke('plugin:event|listen', { event: 'analysis', target: { kind: 'Any' }, handler: window.__framesHandler }).then(() => done());`);
}

/** The mean dB(A) of `count` whole frames analysed from now on. */
async function meanDbA(count = 3) {
  await driver.executeScript('window.__frames = []');
  // The first frame may straddle a change: skip it.
  const frames = await until(`${count + 1} analysed frames`, async () => {
    const all = await driver.executeScript('return window.__frames');
    return all.length > count ? all.slice(1, count + 1) : null;
  });
  const levels = frames.map((f) => f.instant_db_a);
  assert.ok(
    levels.every((l) => typeof l === 'number'),
    `calibrated levels, got ${JSON.stringify(levels)}`,
  );
  return levels.reduce((a, b) => a + b, 0) / levels.length;
}

/** The meters' numbers by the start of their titles, as the page shows them. */
const meters = () =>
  driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('.meter-card')].map((card) =>
    [card.querySelector('header')?.textContent.trim().replace(/ \\(.*/s, ''), card.querySelector('.number')?.textContent ?? null]))`);

async function recording(on) {
  await topBar(on ? 'Start recording' : 'Stop recording');
  await until(`the recording to ${on ? 'start' : 'stop'}`, async () => (await command('is_recording_active')).value === on);
}

const hhmm = (minutes) => {
  const m = ((minutes % 1440) + 1440) % 1440;
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
};

describe('settings dialogs', () => {
  before(async () => {
    driver = await startProgram(bin);
    await installLoginClock();
    await followFrames();
  });

  // A failed test leaves no dialog behind for the next one.
  afterEach(async () => {
    for (let i = 0; i < 3 && (await openDialogs()).length > 0; i++) await escape();
  });

  after(() => quitProgram(driver));

  test('with no remembered device the page starts with the input device dialog, which searches by name', async () => {
    await dialogsAre(['Audio Input Device'], 'at start-up');
    await until('the devices to be listed', async () => {
      await driver.findElement(By.id('input-device')).click();
      return (await driver.findElements(By.css('[role=option]'))).length >= 2;
    });
    await screenshot('input-device');
    const options = async (typed) => {
      await typeInto('input-device', typed);
      return driver.executeScript(`return [...document.querySelectorAll('#input-device-list li')].map((li) => li.textContent.trim())`);
    };
    assert.deepEqual(await options('MONITOR'), ['venue.monitor', 'venue_aux.monitor']);
    assert.deepEqual(await options('aux.'), ['venue_aux.monitor']);
    assert.deepEqual(await options('zz'), ['No options']);
    // A device plugged in while the page runs is listed at the next opening.
    await escape();
    const module = execFileSync('pactl', ['load-module', 'module-null-sink', 'sink_name=late_mic'], { encoding: 'utf8' }).trim();
    try {
      await menu('settings');
      await until('the new device', async () => JSON.stringify(await options('late')) === '["late_mic.monitor"]');
    } finally {
      execFileSync('pactl', ['unload-module', module]);
    }
    await driver.findElement(By.id('input-device')).sendKeys(Key.TAB);
    await press('OK');
    assert.match(await dialogText(), /No device selected/);
    await escape();
    await dialogsAre([], 'Escape closes it');
  });

  test('the login: a wrong password is refused, the right one opens the dialog asked for, and five minutes later it is asked again', async () => {
    await menu('offset');
    await dialogsAre(['Admin Access Required'], 'Offset asks for the password');
    assert.equal(await (await dialogButton('Unlock')).isEnabled(), false, 'Unlock waits for a password');
    await screenshot('admin-login');
    const field = await typeInto('admin-password', 'not-the-password');
    await field.sendKeys(Key.ENTER);
    await until('"Incorrect password"', async () => /Incorrect password/.test(await dialogText()));
    assert.equal(await field.getAttribute('value'), '', 'the field is emptied');
    await typeInto('admin-password', adminPassword);
    await press('Unlock');
    await dialogsAre(['Octave Band Offsets'], 'the pending dialog opens in place of the login');
    await press('Cancel');
    await menu('offset');
    await dialogsAre(['Octave Band Offsets'], 'asked once within five minutes');
    assert.equal(await passFiveMinutes(), 1, 'one login timer');
    await dialogsAre(['Octave Band Offsets'], 'the open dialog stays when the login runs out');
    await press('Cancel');
    await menu('offset');
    await dialogsAre(['Admin Access Required'], 'five minutes after the login it is asked again');
    await press('Cancel');
    await dialogsAre([], 'a cancelled login opens nothing');
  });

  test('calibrating on the 1 kHz tone: the levels read the calibration level and the device counts as calibrated', async () => {
    execFileSync(process.env.TARVO_PULSE_CONTROL, ['tone']);
    await menu('settings');
    await typeInto('input-device', 'venue.mon');
    await driver.findElement(By.id('input-device')).sendKeys(Key.ENTER);
    await until(
      '"Calibration" for the uncalibrated device',
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Calibration']"))).length === 1,
    );
    await press('Calibration');
    await logInIfAsked(true);
    await dialogsAre(['Calibration'], 'the calibration dialog');
    assert.doesNotMatch(await dialogText(), /Last calibration:/);
    await screenshot('calibration');
    // Ten seconds: the back end gives up after one and a half times the
    // duration, which leaves a busy machine more room than three seconds do.
    const duration = await driver.findElement(By.xpath("//label[span='Measurement Duration (s)']//select"));
    await duration.sendKeys('10 seconds');
    let fullest = 0;
    await press('Start Calibration');
    const outcome = await until(
      'the calibration to end',
      async () => {
        const width = await driver.executeScript(`return document.querySelector('.bar .fill')?.style.width ?? ''`);
        fullest = Math.max(fullest, parseFloat(width) || 0);
        const text = await dialogText();
        return /Calibration completed|Start Calibration/.test(text) && text;
      },
      30000,
    ).catch((e) => assert.fail(`${e.message}; the bar reached ${fullest}%`));
    assert.match(outcome, /Calibration completed/);
    await screenshot('calibration-results');
    await press('Save');
    await dialogsAre([], 'saving closes the dialog');

    const file = path.join(home, '.tarvo', 'calibrations', `${DEVICE}_band.json`);
    await until('the calibration file', () => existsSync(file));
    const profile = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(profile.device_id, DEVICE);
    assert.equal(profile.reference_level_db, 94);
    await until('capture on the calibrated device', async () => (await command('get_stream_status')).value?.device_name === DEVICE);
    const level = await meanDbA();
    assert.ok(Math.abs(level - 94) <= 0.1, `dB(A) of the calibrator tone reads ${level}`);
    // The meters show live levels while a recording runs.
    await recording(true);
    try {
      let shown;
      await until('the dB(A) meters to read the calibration level', async () => {
        shown = await meters();
        return ['Running LAeq', 'Short-term LAeq'].every((title) => Math.abs(Number(shown[title] ?? NaN) - 94) <= 0.1);
      }).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(shown)}`));
    } finally {
      await recording(false);
    }

    await menu('settings');
    await until(
      '"OK" for the calibrated device',
      async () => (await driver.findElements(By.xpath("//div[@role='dialog']//button[normalize-space()='OK']"))).length === 1,
    );
    await escape();
    await menu('calibration');
    await until('"Last calibration:"', async () => /Last calibration:/.test(await dialogText()));
    await press('Cancel');
  });

  test('choosing a device by typing part of its name starts capture on it', async () => {
    assert.deepEqual(await command('stop_audio_capture'), { ok: true, value: null });
    await menu('settings');
    await typeInto('input-device', 'aux');
    await driver.findElement(By.id('input-device')).sendKeys(Key.ENTER);
    await until(
      '"Calibration" for the uncalibrated device',
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Calibration']"))).length === 1,
    );
    await typeInto('input-device', 'VENUE.M');
    await driver.findElement(By.id('input-device')).sendKeys(Key.ARROW_DOWN, Key.ENTER);
    // Shown once the calibrated device's profile is read: on a busy machine not at once.
    await until(
      '"OK" for the calibrated device',
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='OK']"))).length === 1,
    );
    await press('OK');
    await dialogsAre([], 'OK starts capture and closes the dialog');
    const status = await command('get_stream_status');
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.value.device_name, DEVICE);
    assert.equal(readConfig().last_audio_device, DEVICE);
  });

  test('a time period covering now with a lower dB(A) limit is saved; overlapping or malformed periods are held back', async () => {
    await menu('limits');
    await logInIfAsked(await openDialogs().then((d) => d.includes('Admin Access Required')));
    await dialogsAre(['Time interval settings'], 'the time intervals dialog');
    assert.match(await dialogText(), /00:00 - 23:59/);
    await press('Add Time Period');
    await driver.findElement(By.xpath("(//div[contains(@class,'editor')])[2]//button[@aria-label='Expand']")).click();
    const now = new Date();
    const minutes = now.getHours() * 60 + now.getMinutes();
    const [start, end] = [hhmm(minutes - 60), hhmm(minutes + 60)];
    await typeInto('start-1', start);
    await typeInto('end-1', end);
    await typeInto('dba-1', '80');
    await driver.findElement(By.id('dba-1')).sendKeys(Key.TAB);
    const save = await dialogButton('Save Limits');
    assert.equal(await save.isEnabled(), true);

    await press('Add Time Period');
    await until(
      'both added periods marked overlapping',
      async () => (await driver.findElements(By.xpath("//span[normalize-space()='Overlapping']"))).length === 2,
    );
    assert.equal(await save.isEnabled(), false, 'an overlap holds saving back');
    assert.match(await dialogText(), /Time periods overlap/);
    await screenshot('time-intervals-overlap');
    await driver.findElement(By.xpath("(//div[contains(@class,'editor')])[3]//button[@title='Remove this time range']")).click();
    assert.equal(await save.isEnabled(), true);

    const malformed = await typeInto('start-1', '7:6');
    assert.equal(
      await save.isEnabled(),
      false,
      `a malformed time holds saving back (field ${await malformed.getAttribute('value')}, dialog ${await dialogText()})`,
    );
    assert.match(await dialogText(), /Times must be HH:MM, from 00:00 to 23:59 \(period 2\)/);
    await typeInto('start-1', start);
    await screenshot('time-intervals');
    await save.click();
    await dialogsAre([], 'saving closes the dialog');

    const ranges = readConfig().session_config.time_ranges;
    assert.equal(ranges.length, 2);
    assert.deepEqual(ranges[1][0], { start_time: start, end_time: end });
    assert.equal(ranges[1][1].db_a_limit, 80);
    assert.equal(ranges[0][0].end_time, '24:00', 'the whole day is kept to its end');
    assert.equal((await command('get_current_limits')).value?.db_a_limit, 80, 'the back end applies the new period now');
    await until('the page to show the new limit', async () =>
      (await driver.executeScript('return document.body.innerText')).includes('Limit: 80 dB(A)'),
    );
  });

  test('an offset change is saved and the next frames use it', async () => {
    const before = await meanDbA();
    await menu('offset');
    await logInIfAsked(await openDialogs().then((d) => d.includes('Admin Access Required')));
    await dialogsAre(['Octave Band Offsets'], 'the offsets dialog');
    await screenshot('offsets');
    await typeInto('offset-dba-5', '5');
    // The field shows one decimal, but not while it is typed in: the caret stays and the typing with it.
    await driver.findElement(By.xpath("//button[normalize-space()='dB(C) Offsets']")).click();
    const field = await typeInto('offset-dbc-1', '1.25');
    assert.equal(await field.getAttribute('value'), '1.25');
    await field.sendKeys(Key.TAB);
    await until('one decimal once the field is left', async () => (await field.getAttribute('value')) === '1.3');
    await press('Save Offsets');
    await dialogsAre([], 'saving closes the dialog');
    const config = readConfig();
    assert.deepEqual(config.octave_band_offsets_a, [0, 0, 0, 0, 0, 5, 0, 0, 0, 0]);
    assert.deepEqual(config.octave_band_offsets_c, [0, 1.25, 0, 0, 0, 0, 0, 0, 0, 0]);
    const afterwards = await meanDbA();
    assert.ok(Math.abs(afterwards - before - 5) <= 0.2, `dB(A) went from ${before} to ${afterwards}`);
  });

  test('the administrator password is changed and the new one opens the gate', async () => {
    await menu('settings');
    await driver.findElement(By.xpath("//button[normalize-space()='Change admin password']")).click();
    await dialogsAre(['Audio Input Device', 'Change Admin Password'], 'the password dialog opens over the device dialog');
    await screenshot('change-password');
    await typeInto('current-password', 'wrong');
    await typeInto('new-password', 'n3w-pass');
    await typeInto('confirm-password', 'n3w-pass');
    await press('Change Password');
    await until('the refusal', async () => /Incorrect current password/.test(await dialogText()));
    await typeInto('current-password', adminPassword);
    await press('Change Password');
    await dialogsAre(['Audio Input Device'], 'the password dialog closes');
    assert.match(readConfig().admin_password_hash, /^[0-9a-f]+$/);
    await driver.findElement(By.xpath("//button[normalize-space()='Change admin password']")).click();
    await dialogsAre(['Audio Input Device', 'Change Admin Password'], 'opened again');
    await escape();
    await dialogsAre([], 'Escape closes both');

    await passFiveMinutes();
    await menu('calibration');
    await logInIfAsked(true, adminPassword);
    await until('"Incorrect password"', async () => /Incorrect password/.test(await dialogText()));
    await logInIfAsked(true, 'n3w-pass');
    await dialogsAre(['Calibration'], 'the new password opens the dialog');
    await press('Cancel');
  });

  test('while recording every guarded opening and "Configure" are refused with their own warning', async (t) => {
    if (!(await command('is_recording_active')).ok) return t.skip('this build has no recording commands');
    await recording(true);
    try {
      for (const [dialog, text] of [
        ['settings', 'Cannot configure audio device while recording is in progress'],
        ['calibration', 'Cannot open Calibration while recording is in progress'],
        ['limits', 'Cannot modify time intervals while recording is in progress'],
        ['offset', 'Cannot modify octave band offsets while recording is in progress'],
      ]) {
        await menu(dialog);
        await until(`the warning "${text}"`, async () =>
          (await driver.executeScript(`return [...document.querySelectorAll('[role=alert]')].map((a) => a.textContent)`)).some((a) =>
            a.includes(text),
          ),
        );
        assert.deepEqual(await openDialogs(), [], `${dialog} stays closed`);
      }
    } finally {
      await recording(false);
    }
  });
});
