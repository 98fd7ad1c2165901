// The page in the real window with real sound: a private PulseAudio server
// plays a 1 kHz tone into the null sink "venue", whose monitor is the input
// device. Started by tests/suites/window_e2e.sh, which provides the display,
// the driver, the sound server and a home of this file's own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  calibrateAndRemember,
  call,
  closeWindow,
  device as DEVICE,
  programPids,
  quitProgram,
  saveScreenshot as screenshot,
  sessionsDir as sessionsIn,
  sleep,
  startProgram,
  suiteEnv,
  until,
  untilProgramEnds,
} from './support.mjs';

const { TARVO_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv(
  'TARVO_BIN',
  'TARVO_E2E_HOME',
  'TARVO_E2E_RUN',
  'TARVO_SCREENSHOT_DIR',
  'TARVO_PULSE_WORK',
);

const TONE_DB = 94;
const sessionsDir = sessionsIn(home);

function pactl(...args) {
  execFileSync('pactl', args, { encoding: 'utf8', timeout: 60000 });
}

// What the page shows, read from its DOM.
async function view(driver) {
  return driver.executeScript(`
    const number = (title) => {
      const card = [...document.querySelectorAll('.meter-card')].find((c) => c.querySelector('header')?.textContent.includes(title));
      return card?.querySelector('.number')?.textContent ?? null;
    };
    const indicator = document.querySelector('[role=status][aria-label^="Microphone"]');
    return {
      runningA: number('Running LAeq'),
      shortA: number('Short-term LAeq'),
      runningSegments: [...document.querySelectorAll('.meter-card')][0]?.querySelectorAll('.segment').length ?? 0,
      microphone: indicator?.getAttribute('aria-label') ?? null,
      spectrum: document.querySelector('#audiochart [role=img]')?.getAttribute('aria-label') ?? null,
      toasts: [...document.querySelectorAll('[role=alert] .message')].map((m) => m.textContent),
      modal: document.querySelector('[role=dialog] .title')?.textContent.trim() ?? null,
      recording: document.querySelector('button[aria-label="Stop recording"]')?.disabled === false,
    };
  `);
}

async function waitForView(driver, predicate, what, ms = 30000) {
  let last;
  await until(what, async () => predicate((last = await view(driver))), ms).catch((error) =>
    assert.fail(`${error.message} (last seen ${JSON.stringify(last)})`),
  );
  return last;
}

const toastShown = (text) => (v) => v.toasts.includes(text);

// Animations that never end: the engine services them at every display frame
// for as long as they run, which can be all night.
const endlessAnimations = (driver) =>
  driver.executeScript(`return document.getAnimations()
    .filter((a) => a.effect?.getTiming().iterations === Infinity)
    .map((a) => (a.animationName ?? 'animation') + ' on ' + (a.effect.target?.className ?? '?'))`);

// The levels of the spectrum's bars by band label, from its description.
function spectrumLevels(description) {
  const levels = {};
  for (const part of description.replace(/^Spectrum: /, '').split(', ')) {
    const [label, value] = part.split(' ');
    levels[label] = value === '-∞' ? -Infinity : Number(value);
  }
  return levels;
}

async function click(driver, css) {
  await driver.findElement(By.css(css)).click();
}

// Notifications stand over the top bar's buttons: close them, also those
// that arrive meanwhile.
async function dismissNotifications(driver) {
  await until('the notifications to go', () =>
    driver.executeScript(`
      const open = document.querySelectorAll('[role=alert] button[aria-label="Close notification"]');
      for (const button of open) button.click();
      return open.length === 0 && document.querySelectorAll('[role=alert]').length === 0;`),
  );
}

async function openSideMenu(driver) {
  const open = await driver.executeScript('return document.querySelector("nav.side-panel") !== null');
  if (!open) await click(driver, 'button.burger[aria-label="Menu"]');
  // Slid in completely: its entries take clicks only then.
  await until('the side menu', () =>
    driver.executeScript(
      'const nav = document.querySelector("nav.side-panel"); return nav !== null && nav.getBoundingClientRect().left === 0 && nav.getAnimations().length === 0',
    ),
  );
}

const closeAndWaitForEnd = (driver) => closeWindow(driver, bin);

// Recording needs the back end's session commands.
async function canRecord(driver) {
  const answer = await call(driver, 'is_recording_active');
  return answer.ok;
}

describe('the page with a calibrated microphone', () => {
  let driver;

  before(async () => {
    driver = await startProgram(bin);
  });

  after(() => quitProgram(driver));

  test('with no input running, Record says so and opens the input device dialog; nothing is made', async () => {
    const refusal = 'No input device is running: choose one under Configure.';
    await waitForView(driver, (v) => v.modal === 'Audio Input Device', 'the start-up input device dialog');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitForView(driver, (v) => v.modal === null, 'the dialog to close');
    await openSideMenu(driver);
    await click(driver, 'button[aria-label="Start recording"]');
    await waitForView(
      driver,
      (v) => toastShown(refusal)(v) && v.modal === 'Audio Input Device' && !v.recording,
      'the refusal and the input device dialog',
    );
    // The refusal names the place by the menu entry that leads there.
    const entry = await driver.findElement(By.css('button.entry[data-dialog=settings]')).getText();
    assert.ok(refusal.endsWith(`choose one under ${entry}.`), `the refusal "${refusal}" names the menu entry "${entry}"`);
    await screenshot(driver, 'record-without-input.png');
    assert.deepEqual(await call(driver, 'is_recording_active'), { ok: true, value: false });
    assert.equal(existsSync(sessionsDir) ? readdirSync(sessionsDir).length : 0, 0, 'no session folder');
  });

  test('first start: the tone device is calibrated and remembered, the display settings are stored', async () => {
    // No device is remembered yet: nothing captures.
    assert.deepEqual(await call(driver, 'get_stream_status'), { ok: false, error: 'No stream running' });
    // So the start-up opened the input device dialog; Escape closes it.
    await waitForView(driver, (v) => v.modal === 'Audio Input Device', 'the input device dialog');
    // The page under the dialog is dimmed, not blurred: a blur is drawn again
    // over the whole window at each change under it while the dialog stays open.
    const backdrop = await driver.executeScript(`const s = getComputedStyle(document.querySelector('.backdrop'));
      return { dim: s.backgroundColor, blur: s.backdropFilter ?? s.webkitBackdropFilter ?? 'none' }`);
    assert.deepEqual(backdrop, { dim: 'rgba(0, 0, 0, 0.75)', blur: 'none' });
    // The focused field's caret stands still: a blinking one repaints the
    // whole window under the dialog for as long as it is left open. Pictures
    // of the field over more than two blink periods (1.2 s each, GTK's own)
    // are all the same, and the field keeps the focus. A window measured, not
    // a wait: a slow machine only takes fewer pictures.
    const field = await driver.switchTo().activeElement();
    assert.equal(await field.getTagName(), 'input');
    const pictures = new Set();
    const end = performance.now() + 3000;
    while (performance.now() < end) {
      pictures.add(await field.takeScreenshot());
      await sleep(100);
    }
    assert.equal(pictures.size, 1, 'the focused field looks the same in every picture');
    assert.equal(await driver.executeScript('return document.activeElement.tagName'), 'INPUT');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await calibrateAndRemember(driver, DEVICE, TONE_DB);

    // Display: 30 segments, through the dialog of the side menu.
    await openSideMenu(driver);
    await click(driver, 'nav.side-panel button.entry[data-dialog="display"]');
    await waitForView(driver, (v) => v.modal === 'Display Settings', 'the display dialog');
    const segments = await driver.findElement(By.css('input[name="meterSegments"]'));
    await segments.clear();
    await segments.sendKeys('30');
    await driver.findElement(By.xpath('//button[normalize-space()="Save"]')).click();
    await waitForView(driver, (v) => v.modal === null && v.runningSegments === 30, 'the dialog to close with 30 segments');
    const stored = JSON.parse(await driver.executeScript('return localStorage.getItem("tarvo-display-settings")'));
    assert.equal(stored.meterSegments, 30);

    // Closing while nothing is recorded closes at once.
    await closeAndWaitForEnd(driver);
  });

  test('at start the remembered device runs: green indicator and "Microphone stream connected"', async () => {
    if (programPids(bin).length > 0) await closeAndWaitForEnd(driver);
    driver = await startProgram(bin);
    await waitForView(driver, (v) => v.microphone === 'Microphone connected', 'the indicator to turn green');
    await waitForView(driver, toastShown('Microphone stream connected'), 'the connection notification');
    const status = await call(driver, 'get_stream_status');
    assert.equal(status.value?.device_name, DEVICE);
    // The display settings survived the restart.
    assert.equal((await view(driver)).runningSegments, 30);
    // The main view as a wide window shows it; the recording test shows it again with levels.
    await driver.manage().window().setRect({ width: 1600, height: 1000 });
    await openSideMenu(driver);
    await screenshot(driver, 'page-main-view.png');
  });

  test('the tone stops and resumes: the input is told lost (no audio comes), red, then back, green again', async () => {
    const lost = (v) =>
      v.toasts.some((t) => t.startsWith('No level is measured since') && t.includes('no audio comes from the input device'));
    pactl('suspend-sink', 'venue', '1');
    try {
      await waitForView(driver, (v) => v.microphone === 'Microphone disconnected' && lost(v), 'the watchdog to report no audio');
      // The red dot blinks, bright and dim, without an endless animation.
      const seen = new Set();
      await until('the red dot bright and dim', async () => {
        seen.add(await driver.executeScript(`return getComputedStyle(document.querySelector('.indicator .dot')).opacity`));
        return seen.has('1') && seen.has('0.4');
      });
      assert.deepEqual(await endlessAnimations(driver), []);
    } finally {
      pactl('suspend-sink', 'venue', '0');
    }
    await waitForView(
      driver,
      (v) => v.microphone === 'Microphone connected' && !lost(v) && v.toasts.some((t) => t.startsWith('Measuring again since')),
      'the indicator to turn green again and the notice to say the input is back',
    );
  });

  test('Record, the tone on the meters and the spectrum, Stop Recording', async (t) => {
    if (!(await canRecord(driver))) return t.skip('the back end has no session commands yet');
    await openSideMenu(driver);
    await dismissNotifications(driver);
    await driver.findElement(By.id('session-name')).sendKeys('Tone');
    await click(driver, 'button[aria-label="Start recording"]');
    await waitForView(driver, (v) => v.recording && v.toasts.includes('Recording started successfully'), 'the recording to start');

    const near = (text) => text !== null && Math.abs(Number(text) - TONE_DB) <= 0.1;
    const seen = await waitForView(driver, (v) => near(v.runningA) && near(v.shortA), 'the dB(A) meters to read the tone');
    const bands = spectrumLevels(seen.spectrum);
    const tallest = Object.entries(bands).sort((a, b) => b[1] - a[1])[0][0];
    assert.equal(tallest, '1kHz', seen.spectrum);
    await screenshot(driver, 'page-main-view.png');

    await dismissNotifications(driver);
    await click(driver, 'button[aria-label="Stop recording"]');
    const stopped = await waitForView(
      driver,
      (v) => !v.recording && v.toasts.some((m) => m.startsWith('Recording stopped. Saved to: ')),
      'the stop notification',
    );
    const folder = stopped.toasts.find((m) => m.startsWith('Recording stopped. Saved to: ')).slice('Recording stopped. Saved to: '.length);
    assert.equal(path.dirname(folder), sessionsDir);
    assert.match(path.basename(folder), /^Tone/);
    const csv = readFileSync(path.join(folder, 'session_data.csv'), 'utf8').split('\n');
    assert.ok(csv.length > 4, 'at least one recorded second');
    assert.ok(existsSync(path.join(folder, 'session_data.json')));
  });

  test('closing during a recording asks; "Stop & Quit" stops, saves and closes', async (t) => {
    if (!(await canRecord(driver))) return t.skip('the back end has no session commands yet');
    const before = existsSync(sessionsDir) ? readdirSync(sessionsDir) : [];
    await openSideMenu(driver);
    await dismissNotifications(driver);
    await click(driver, 'button[aria-label="Start recording"]');
    await waitForView(driver, (v) => v.recording, 'the recording to start');

    await call(driver, 'plugin:window|close');
    await waitForView(driver, (v) => v.modal === 'Recording in Progress', 'the quit confirmation');
    assert.equal(programPids(bin).length, 1, 'the window stays open');
    // Taken once its fade-in is over.
    await screenshot(driver, 'page-quit-confirmation.png');

    await driver.findElement(By.xpath('//button[normalize-space()="Stop & Quit"]')).click();
    await untilProgramEnds(bin, 'the program to end after saving');
    const added = readdirSync(sessionsDir).filter((name) => !before.includes(name));
    assert.equal(added.length, 1, `one new session folder: ${added}`);
    assert.ok(existsSync(path.join(sessionsDir, added[0], 'session_data.json')), 'its results were saved');
    await quitProgram(driver);
    driver = null;
  });
});
