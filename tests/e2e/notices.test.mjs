// What the window says when no level is measured, and notices that never
// hide the readings: in the real window at its opening size (1200 x 800),
// with the private sound server (tests/suites/window_e2e.sh) suspended,
// killed and started again, and a calibration closed without saving. A
// person reads why, since when (the record's own times) and what to do, and
// the readings, the help and a saved path stay in reach.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  call,
  calibrateMonitor,
  closeWindow,
  pageControls,
  pngPixel,
  programPids,
  quitProgram,
  saveScreenshot,
  settled,
  sleep,
  startMeasuringProgram,
  startProgram,
  suiteEnv,
  until,
  untilReport,
} from './support.mjs';

const {
  TARVO_BIN: bin,
  TARVO_E2E_HOME: home,
  TARVO_PULSE_CONTROL: pulse,
} = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_E2E_SOUND', 'TARVO_PULSE_CONTROL', 'TARVO_ADMIN_PASSWORD', 'TARVO_SCREENSHOT_DIR');

// Long enough that the saved folder's path takes two lines of its notice.
const TITLE = 'Main hall Saturday late show with the guest artists second set';
const NOT_MEASURED = /^No level is measured since (\d\d:\d\d:\d\d): /;
const AGAIN = /^Measuring again since (\d\d:\d\d:\d\d): no level was measured from (\d\d:\d\d:\d\d) to (\d\d:\d\d:\d\d) \((.+)\)\.$/;

let driver;
const { openDialogs, dialogsAre, dialogText, escape, logInIfAsked, menu, openTopBar, press, topBar, typeInto } = pageControls(() => driver);
const script = (text, ...args) => driver.executeScript(text, ...args);

/** The notices' texts, top to bottom. */
const notices = () => script(`return [...document.querySelectorAll('[role=alert] .message')].map((m) => m.textContent)`);
/** The meters' numbers by title. */
const meters = () =>
  script(`return Object.fromEntries([...document.querySelectorAll('.meter-card')].map((card) =>
    [card.querySelector('header')?.textContent.trim().replace(/ \\(.*/s, ''), card.querySelector('.number')?.textContent ?? null]))`);
const readings = async () => Object.values(await meters());

/** Waits for a notice matching `pattern`; answers its text. */
async function noticeMatching(pattern, what, ms = 30000) {
  let seen = [];
  await until(what, async () => (seen = await notices()).some((n) => pattern.test(n)), ms).catch((e) =>
    assert.fail(`${e.message}: ${JSON.stringify(seen)}`),
  );
  return seen.find((n) => pattern.test(n));
}

/** A notice's own button, by its label, in the notice matching `pattern`. */
async function noticeButton(pattern, label) {
  for (const alert of await driver.findElements(By.css('[role=alert]'))) {
    if (!pattern.test(await alert.findElement(By.css('.message')).getText())) continue;
    return alert.findElement(By.xpath(`.//button[normalize-space()='${label}']`));
  }
  return assert.fail(`no notice ${pattern} with "${label}"`);
}

/** A local time of day as the window writes it (the second it falls in). */
const clock = (instant) => new Date(instant).toTimeString().slice(0, 8);

/** Real mouse and key events on the program's window. */
function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 60000 }).trim();
}
function focusWindow() {
  const window = xdotool('search', '--onlyvisible', '--pid', String(programPids(bin)[0])).split('\n')[0];
  xdotool('windowfocus', '--sync', window);
}

/** Page points: the window lies at the screen's origin, its page filling it. */
const at = (x, y) => [String(Math.round(x)), String(Math.round(y))];

/**
 * Points across each element: its middle and four points near its corners,
 * each scrolled into view with the element at the top and at the middle of
 * the window. Answers those where the topmost element is not the element
 * itself or inside it.
 */
async function covered(selectors) {
  return script(
    `const found = [];
     for (const selector of arguments[0]) {
       for (const el of document.querySelectorAll(selector)) {
         for (const block of ['start', 'center']) {
           el.scrollIntoView({ block });
           const r = el.getBoundingClientRect();
           const points = [[0.5, 0.5], [0.1, 0.2], [0.9, 0.2], [0.1, 0.8], [0.9, 0.8]];
           for (const [fx, fy] of points) {
             const x = r.left + fx * r.width, y = r.top + fy * r.height;
             if (y < 0 || y >= innerHeight || x < 0 || x >= innerWidth) continue;
             const hit = document.elementFromPoint(x, y);
             if (!el.contains(hit)) found.push(selector + ' "' + el.textContent.trim() + '" (' + block + ') under ' + (hit?.closest('[role=alert]') ? 'a notice' : hit?.className));
           }
         }
       }
     }
     scrollTo(0, 0);
     return found;`,
    selectors,
  );
}

/** Closes the help if it is open and stops the recording if one runs. */
async function stopLeftRecording() {
  for (const close of await driver.findElements(By.css('button[aria-label="Close help"]'))) await close.click();
  if ((await call(driver, 'is_recording_active')).value) await topBar('Stop recording');
}

describe('when no level is measured, and notices that never hide the readings', () => {
  let serverDown = false;
  calibrateMonitor(home);

  before(async () => {
    // Measured once, the monitor is remembered: the page starts it itself from then on.
    await closeWindow(await startMeasuringProgram(bin), bin);
    driver = await startProgram(bin);
    await until('the page to measure', async () => (await call(driver, 'get_stream_validity')).value === true);
    assert.deepEqual(await openDialogs(), []);
    assert.deepEqual(await script('return [innerWidth, innerHeight]'), [1200, 800], 'the opening size');
  });

  after(async () => {
    if (serverDown) execFileSync(pulse, ['start']); // as the suites after this one expect it
    execFileSync(pulse, ['resume']);
    await quitProgram(driver);
  });

  test("the input lost in a recording: dashes at once, one notice with the data file's times, then one that goes by itself", async () => {
    await openTopBar();
    // The top bar slides in: its field takes typing once it is in place.
    await until('the title field to take a click', async () => (await driver.findElement(By.id('session-name')).click()) ?? true);
    await typeInto('session-name', TITLE);
    await topBar('Start recording');
    await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
    let shown = [];
    await until('the meters to read the tone', async () => (shown = await readings()).every((n) => Number(n) > 100)).catch((e) =>
      assert.fail(`${e.message}: ${shown}`),
    );

    execFileSync(pulse, ['suspend']);
    let resumed = false;
    try {
      // The meters drop the level before the watchdog's 3 s are over.
      let first = null;
      await until(
        'the meters to show dashes',
        async () => {
          const [values, told] = await Promise.all([readings(), notices()]);
          if (values.every((n) => n === '--')) first = told;
          return first !== null;
        },
        30000,
      );
      assert.ok(!first.some((n) => NOT_MEASURED.test(n)), `dashes only with the notice: ${JSON.stringify(first)}`);

      const lost = await noticeMatching(NOT_MEASURED, 'the notice that no level is measured');
      assert.match(
        lost,
        /no audio comes from the input device\. Check that it is connected, switched on and not muted; measuring resumes by itself once it is back\.$/,
      );
      assert.equal(
        (await driver.findElements(By.xpath(`//*[@role='alert'][.//*[contains(., 'No level is measured')]]//button`))).length,
        0,
        'it stays as long as nothing is measured: no button closes it',
      );
      // Marked, to tell whether the notice that follows takes its place.
      await script(
        `for (const n of document.querySelectorAll('[role=alert]')) if (n.textContent.includes(arguments[0])) n.dataset.e2eMark = 'lost';`,
        lost,
      );
      assert.deepEqual(await readings(), ['--', '--', '--', '--']);
      await saveScreenshot(driver, 'e2e-notices-input-lost.png');

      // Notices shown above the meters cover none of their titles and readings.
      assert.ok((await notices()).length >= 1, 'a notice shown');
      assert.deepEqual(await covered(['.meter-card .title', '.meter-card .number']), []);
      // Nor the help.
      await menu('help');
      await until('the help to show', async () => (await driver.findElements(By.css('iframe[title=Help]'))).length === 1);
      // Drawn beneath it: where each notice's coloured edge lies, the help is seen.
      const edges = await script(`return [...document.querySelectorAll('[role=alert]')].map((n) => {
        const r = n.getBoundingClientRect();
        return [Math.round(r.left + 2), Math.round(r.top + r.height / 2), getComputedStyle(n).borderLeftColor];
      })`);
      const shot = await saveScreenshot(driver, 'e2e-notices-under-help.png');
      for (const [x, y, edge] of edges)
        assert.notEqual(`rgb(${pngPixel(shot, x, y).join(', ')})`, edge, `a notice drawn over the help at ${x}, ${y}`);
      await driver.findElement(By.css('button[aria-label="Close help"]')).click();

      execFileSync(pulse, ['resume']);
      resumed = true;
      const back = await noticeMatching(AGAIN, 'the notice that measuring resumed');
      const told = await notices();
      assert.equal(
        await script(`return document.querySelector('[data-e2e-mark=lost] .message')?.textContent`),
        back,
        'in the place of the notice it replaces',
      );
      assert.ok(!told.some((n) => NOT_MEASURED.test(n)), JSON.stringify(told));
      await saveScreenshot(driver, 'e2e-notices-input-back.png');
      await until('the notice that measuring resumed to go by itself', async () => !(await notices()).includes(back), 30000);
      await until('the meters to read the tone again', async () => (await readings()).every((n) => Number(n) > 100));

      await topBar('Stop recording');
      const stopped = await noticeMatching(/^Recording stopped\. Saved to: /, 'the stop notice');
      const folder = stopped.slice('Recording stopped. Saved to: '.length);
      await untilReport(folder);
      // The times told are those of the data file's record.
      const events = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8')).stream_validity_events;
      const [, since] = lost.match(NOT_MEASURED);
      const [, again, from, to] = back.match(AGAIN);
      assert.deepEqual(
        [since, from, to, again],
        [
          clock(events.find((e) => !e.valid).timestamp),
          clock(events.find((e) => !e.valid).timestamp),
          clock(events.findLast((e) => e.valid).timestamp),
          clock(events.findLast((e) => e.valid).timestamp),
        ],
        JSON.stringify(events),
      );
    } finally {
      if (!resumed) execFileSync(pulse, ['resume']);
      // The tests after this one start from a stopped recording, whatever came of this one.
      await stopLeftRecording().catch((e) => console.error(`leaving the recording: ${e.message}`));
    }
  });

  test("the saved folder breaks only after its separators, is selected and copied, and the report's saving is told", async () => {
    const stopped = await noticeMatching(/^Recording stopped\. Saved to: /, 'the stop notice');
    const folder = stopped.slice('Recording stopped. Saved to: '.length);
    // Where each line of the path ends: only after a "/".
    const lines = await script(
      `const path = [...document.querySelectorAll('[role=alert] .path')].find((p) => p.textContent === arguments[0]);
      const text = [], tops = [];
      const walker = document.createTreeWalker(path, NodeFilter.SHOW_TEXT);
      for (let node; (node = walker.nextNode()); ) {
        for (let i = 0; i < node.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          text.push(node.data[i]);
          tops.push(Math.round(range.getClientRects()[0].top));
        }
      }
      const lines = [''];
      text.forEach((c, i) => { if (i > 0 && tops[i] > tops[i - 1]) lines.push(''); lines[lines.length - 1] += c; });
      return lines;`,
      folder,
    );
    assert.equal(lines.join(''), folder);
    assert.ok(lines.length >= 2, `the path takes more than one line: ${JSON.stringify(lines)}`);
    for (const line of lines.slice(0, -1)) assert.ok(line.endsWith('/'), `a line of the path ends inside a name: ${JSON.stringify(lines)}`);
    await saveScreenshot(driver, 'e2e-notices-saved-path.png');

    // Dragged over with the mouse, copied with Ctrl+C and pasted into the title field.
    await settled(driver); // no notice still sliding in
    const [start, end] = await script(
      `const path = [...document.querySelectorAll('[role=alert] .path')].find((p) => p.textContent === arguments[0]);
      const rects = [...path.getClientRects()];
      const first = rects[0], last = rects[rects.length - 1];
      return [[first.left + 1, first.top + first.height / 2], [last.right - 1, last.top + last.height / 2]];`,
      folder,
    );
    focusWindow();
    xdotool('mousemove', '--sync', ...at(...start));
    xdotool('mousedown', '1');
    xdotool('mousemove', '--sync', ...at((start[0] + end[0]) / 2, end[1]));
    xdotool('mousemove', '--sync', ...at(...end));
    xdotool('mouseup', '1');
    assert.equal(await script('return String(getSelection())'), folder, 'the path selected');
    xdotool('key', '--clearmodifiers', 'ctrl+c');
    const field = await driver.findElement(By.id('session-name'));
    await field.click();
    xdotool('key', '--clearmodifiers', 'ctrl+v');
    await until('the path pasted', async () => (await field.getAttribute('value')) === folder);
    await typeInto('session-name', '');

    // When and where the report was saved.
    const report = path.join(folder, 'session_report.pdf');
    const saved = await noticeMatching(/^The session report was saved at \d\d:\d\d:\d\d: /, 'the notice of the saved report');
    assert.equal(saved.slice(saved.indexOf(': ') + 2), report);
    assert.ok(existsSync(report));
    const written = statSync(report).mtimeMs;
    const toldAt = saved.match(/at (\d\d:\d\d:\d\d)/)[1];
    assert.ok([clock(written), clock(written + 1000)].includes(toldAt), `told ${toldAt}, written ${clock(written)}`);
  });

  test('a calibration closed without saving: the stopped input is told until it is started from the notice', async () => {
    await menu('calibration');
    await logInIfAsked(true);
    await dialogsAre(['Calibration'], 'the calibration dialog');
    // Ten seconds: the back end gives up after one and a half times the duration.
    await driver.findElement(By.xpath("//label[span='Measurement Duration (s)']//select")).sendKeys('10 seconds');
    const pressed = Date.now();
    await press('Start Calibration');
    await until(
      'the calibration to end',
      async () => /Calibration completed/.test(await script(`return document.querySelector('[role=dialog]')?.innerText ?? ''`)),
      30000,
    );
    await escape();
    await dialogsAre([], 'closed without saving');

    const stopped = await noticeMatching(NOT_MEASURED, 'the notice that no level is measured');
    assert.match(stopped, /the input was stopped \(a calibration stops it\)\. Press "Start measuring" to measure with it again\.$/);
    // Since the input stopped, not since the dialog closed.
    const since = stopped.match(NOT_MEASURED)[1];
    assert.ok(since <= clock(pressed + 1000), `since ${since}, Start pressed at ${clock(pressed)}`);
    assert.deepEqual(await readings(), ['0.0', '0.0', '0.0', '0.0'], 'no recording runs: the meters rest at 0.0');
    await saveScreenshot(driver, 'e2e-notices-capture-stopped.png');

    await (await noticeButton(NOT_MEASURED, 'Start measuring')).click();
    await noticeMatching(AGAIN, 'the notice that measuring resumed');
    assert.equal((await call(driver, 'get_stream_validity')).value, true);
  });

  test('started while the sound server is down: the notice names it, since when and what to do, until measuring starts by itself', async () => {
    await closeWindow(driver, bin);
    execFileSync(pulse, ['kill']);
    serverDown = true;
    driver = await startProgram(bin);
    const down = await noticeMatching(NOT_MEASURED, 'the notice that no level is measured');
    assert.match(
      down,
      /: the input could not be started\. No PulseAudio-compatible sound server is running; .*'pulseaudio --start'.*\. Then press "Start measuring"\.$/,
    );
    assert.deepEqual(await openDialogs(), [], 'no dialog in its way');
    assert.deepEqual(await readings(), ['0.0', '0.0', '0.0', '0.0']);
    await saveScreenshot(driver, 'e2e-notices-no-sound-server.png');
    // It stays: longer than a notice that goes by itself.
    const since = performance.now();
    while (performance.now() - since < 8000) {
      assert.ok((await notices()).includes(down), 'the notice stays while nothing is measured');
      await sleep(500);
    }

    execFileSync(pulse, ['start']);
    serverDown = false;
    const again = await noticeMatching(AGAIN, 'the notice that measuring started');
    assert.ok(!(await notices()).includes(down), 'in the place of the one it replaces');
    assert.equal((await call(driver, 'get_stream_validity')).value, true);
    await saveScreenshot(driver, 'e2e-notices-measuring-again.png');
    await until('the notice to go by itself', async () => !(await notices()).includes(again), 30000);
    await closeWindow(driver, bin);
  });

  test('a first start without a sound server names it; the open device list and the notice follow it starting', async () => {
    await quitProgram(driver); // a window the test before left open
    execFileSync(pulse, ['kill']);
    serverDown = true;
    // A new machine: no device remembered yet.
    const configFile = path.join(home, '.config', 'tarvo', 'config.json');
    writeFileSync(configFile, JSON.stringify({ ...JSON.parse(readFileSync(configFile, 'utf8')), last_audio_device: null }, null, 2));
    driver = await startProgram(bin);
    const down = await noticeMatching(NOT_MEASURED, 'the notice that no level is measured');
    assert.match(down, /: the input could not be started\. No PulseAudio-compatible sound server is running; .*'pulseaudio --start'/);
    assert.deepEqual(await openDialogs(), [], 'no dialog in its way');
    await menu('settings');
    await dialogsAre(['Audio Input Device'], 'the device dialog');
    const listed = () => script(`return [...document.querySelectorAll('#input-device-list li')].map((li) => li.textContent.trim())`);
    await until('the dialog to say why no device is listed', async () =>
      /The input devices cannot be listed: No PulseAudio-compatible sound server is running; /.test(await dialogText()),
    );
    await saveScreenshot(driver, 'e2e-notices-first-start-no-sound-server.png');

    execFileSync(pulse, ['start']);
    serverDown = false;
    // The dialog stays open: its list fills and its error goes by themselves.
    await until('the devices to be listed', async () => {
      await driver.findElement(By.id('input-device')).click();
      return (await listed()).includes('venue.monitor');
    });
    assert.doesNotMatch(await dialogText(), /cannot be listed/);
    const choose = await noticeMatching(/: no input device is chosen\. Choose one to start measuring\.$/, 'the notice of what holds now');
    assert.ok(!(await notices()).includes(down), 'the sound server is no longer told');
    await saveScreenshot(driver, 'e2e-notices-first-start-sound-server-started.png');

    await typeInto('input-device', 'venue.mon');
    await driver.findElement(By.id('input-device')).sendKeys(Key.ENTER);
    await press('OK');
    await noticeMatching(AGAIN, 'the notice that measuring started');
    assert.ok(!(await notices()).includes(choose));
    assert.equal((await call(driver, 'get_stream_validity')).value, true);
    await closeWindow(driver, bin);
  });
});
