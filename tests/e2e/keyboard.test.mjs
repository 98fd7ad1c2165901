// The page by keyboard and at its opening size, in the real window with the
// real sound server: dialogs hold the keyboard, number fields show what they
// save, notifications leave the top bar's buttons free, the microphone dot has
// a place of its own, and the report prints names in any script. Started by
// tests/suites/window_e2e.sh in a home of its own; the login's password is the
// build's default administrator password.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  call,
  pageControls,
  pngPixel,
  quitProgram,
  saveScreenshot,
  settled as settledIn,
  startProgram,
  suiteEnv,
  until,
  untilReport,
} from './support.mjs';

const { TARVO_BIN: bin, TARVO_ADMIN_PASSWORD: adminPassword } = suiteEnv('TARVO_BIN', 'TARVO_ADMIN_PASSWORD', 'TARVO_PULSE_CONTROL');

let driver;
const { dialogsSettled, openDialogs, dialogsAre, press, escape, openTopBar, dialogText } = pageControls(() => driver);
const script = (code, ...args) => driver.executeScript(code, ...args);

/** Where the keyboard focus is: the element and the dialog layer around it, if any. */
const focus = () =>
  script(`
    const a = document.activeElement;
    const layer = a?.closest('[role=dialog]');
    return {
      inLayer: !!layer && !layer.closest('[inert]'),
      layer: layer ? (layer.querySelector('.title')?.textContent.trim() ?? layer.getAttribute('aria-label')) : null,
      what: a ? (a.getAttribute('aria-label') || a.id || a.textContent.trim().slice(0, 40) || a.tagName) : null,
      entry: a?.dataset?.dialog ?? null,
    };`);

/**
 * Real key presses (xdotool): key events from the X server to the window
 * that has the keyboard, as a person's keyboard sends them, not events made
 * inside the page. Names are X key names ("Next" is Page Down).
 */
function realKeys(...names) {
  const [window] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^TARVO$'], { encoding: 'utf8' }).trim().split('\n');
  execFileSync('xdotool', ['windowfocus', '--sync', window], { timeout: 60000 });
  execFileSync('xdotool', ['key', '--clearmodifiers', '--delay', '100', ...names], { timeout: 60000 });
}

const keys = (...sequence) =>
  driver
    .actions()
    .sendKeys(...sequence)
    .perform();
const shiftTab = (times) => {
  let chain = driver.actions().keyDown(Key.SHIFT);
  for (let i = 0; i < times; i++) chain = chain.sendKeys(Key.TAB);
  return chain.keyUp(Key.SHIFT).perform();
};

/** Tab (forwards) until the focus is on the side menu's entry for `dialog`, then Enter. */
async function openByKeyboard(dialog) {
  if ((await driver.findElements(By.css('nav.side-panel'))).length === 0) {
    await tabTo('the menu button', (f) => f.what === 'Menu', 'button[aria-label=Menu]');
    await keys(Key.ENTER);
    await until('the side menu', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 1);
  }
  await tabTo(`the menu entry ${dialog}`, (f) => f.entry === dialog, `button.entry[data-dialog=${dialog}]`);
  await keys(Key.ENTER);
}

/**
 * Tab (or Shift-Tab, when `target` lies before the focus) until `found` holds.
 * The page's last stop hands the focus on to the window, so Tab does not wrap.
 */
async function tabTo(what, found, target) {
  const backwards = target
    ? await script(
        `const t = document.querySelector(arguments[0]);
         return !!t && !!document.activeElement && document.activeElement !== document.body &&
           !!(t.compareDocumentPosition(document.activeElement) & Node.DOCUMENT_POSITION_FOLLOWING);`,
        target,
      )
    : false;
  for (let i = 0; i < 60; i++) {
    if (found(await focus())) return;
    if (backwards) await shiftTab(1);
    else await keys(Key.TAB);
  }
  assert.fail(`Tab never reached ${what}`);
}

/**
 * The focus is in the dialog titled `title` now, after 30 Tabs and after 30
 * Shift-Tabs; Record can be neither focused nor clicked meanwhile.
 */
async function holdsTheKeyboard(title, minMoves = 30) {
  await dialogsSettled();
  await until(`the focus in "${title}"`, async () => {
    const f = await focus();
    return f.inLayer && f.layer === title;
  }).catch(async () => assert.fail(`the focus is on ${JSON.stringify(await focus())}, not in "${title}"`));
  await script(`
    window.__focusPath = [];
    window.__onFocus ??= (e) => {
      const layer = e.target.closest?.('[role=dialog]');
      window.__focusPath.push({ inLayer: !!layer && !layer.closest('[inert]'), layer: layer?.querySelector('.title')?.textContent.trim() ?? layer?.getAttribute('aria-label') ?? null, what: e.target.getAttribute?.('aria-label') || e.target.id || e.target.tagName });
    };
    document.addEventListener('focusin', window.__onFocus);`);
  await keys(...Array(30).fill(Key.TAB));
  await shiftTab(30);
  const path = await script(`document.removeEventListener('focusin', window.__onFocus); return window.__focusPath;`);
  const outside = path.filter((p) => !p.inLayer || p.layer !== title);
  assert.deepEqual(outside, [], `Tab and Shift-Tab left "${title}"`);
  assert.ok(path.length >= minMoves, `Tab moved the focus (${path.length} moves)`);
  const after = await focus();
  assert.equal(after.layer, title, 'still in the dialog after Shift-Tab');

  // Record behind it takes neither the focus nor a click.
  const record = await script(`
    const record = document.querySelector('button[aria-label="Start recording"]');
    record.focus();
    const r = record.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { focused: document.activeElement === record, hit: record.contains(hit) };`);
  assert.deepEqual(record, { focused: false, hit: false }, `Record behind "${title}"`);
}

/** Escape closes the topmost dialog(s) and the focus goes back to the menu entry that opened it. */
async function escapeBackTo(dialog) {
  await escape();
  await dialogsAre([], 'Escape closed the dialog');
  const f = await focus();
  assert.equal(f.entry, dialog, `the focus went back to the menu entry, not to ${JSON.stringify(f)}`);
}

async function logIn() {
  await dialogsAre(['Admin Access Required'], 'the login is asked for');
  await holdsTheKeyboard('Admin Access Required');
  assert.equal((await focus()).what, 'admin-password', 'the login starts in its password field');
  await keys(adminPassword, Key.ENTER);
}

/**
 * The focused control's ring as drawn: its width (0 when none), whether the
 * control can be seen, and the ancestors whose overflow cuts the ring off. A
 * stepper's ring goes round the whole stepper, the device field's round the
 * whole field.
 */
const ring = () =>
  script(`
    const a = document.activeElement;
    const host = a.closest('.stepper, .select > .control') ?? a;
    const s = getComputedStyle(host);
    const width = s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineWidth);
    const r = host.getBoundingClientRect();
    const grow = width + Math.max(0, parseFloat(s.outlineOffset) || 0);
    let opacity = 1;
    for (let e = a; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    const clippedBy = [];
    for (let p = host.parentElement; p && p !== document.documentElement; p = p.parentElement) {
      const ps = getComputedStyle(p);
      if (ps.overflowX === 'visible' && ps.overflowY === 'visible') continue;
      const c = p.getBoundingClientRect();
      if (r.left - grow < c.left || r.top - grow < c.top || r.right + grow > c.right || r.bottom + grow > c.bottom)
        clippedBy.push(\`\${p.className || p.tagName}: ring \${[r.left - grow, r.top - grow, r.right + grow, r.bottom + grow].map(Math.round)} in \${[c.left, c.top, c.right, c.bottom].map(Math.round)}\`);
    }
    return {
      what: a.getAttribute('aria-label') || a.id || a.textContent.trim().slice(0, 40),
      width,
      visible: r.width > 0 && r.height > 0 && opacity > 0.5,
      clippedBy,
    };`);

function assertRing(seen, what, where) {
  if (what !== null) assert.equal(seen.what, what, where);
  assert.ok(seen.visible, `${where}: the focused control can be seen (${JSON.stringify(seen)})`);
  assert.ok(seen.width >= 2, `${where}: a focus ring (${JSON.stringify(seen)})`);
  assert.deepEqual(seen.clippedBy, [], `${where}: the ring is not cut off (left, top, right, bottom)`);
}

// The contrast ratio of two sRGB colours [r, g, b].
function contrast(a, b) {
  const luminance = (c) =>
    c
      .map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Closes the side menu when it is open, by its own button. */
async function closeMenu() {
  if ((await driver.findElements(By.css('nav.side-panel'))).length === 0) return;
  await driver.findElement(By.css('nav.side-panel button[aria-label=Menu]')).click();
  await until('the side menu to close', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 0);
}

/** A number field's shown text. */
const shown = (id) => script('return document.getElementById(arguments[0]).value', id);

describe('the page by keyboard and at its opening size', () => {
  before(async () => {
    driver = await startProgram(bin);
    await assert.doesNotReject(call(driver, 'is_recording_active'));
  });

  // Each test starts with no dialog open, also after one that failed midway.
  afterEach(async () => {
    for (const close of await driver.findElements(By.css('button[aria-label="Close help"]'))) await close.click().catch(() => {});
    for (let i = 0; i < 3 && (await openDialogs()).length > 0; i++) await escape();
    if ((await call(driver, 'is_recording_active')).value === true) await call(driver, 'stop_recording');
  });

  after(() => quitProgram(driver));

  test('every dialog takes the focus, keeps Tab and Shift-Tab inside, closes with Escape and gives the focus back', async () => {
    // No device is remembered: the page starts with the input device dialog, which takes the focus.
    await dialogsAre(['Audio Input Device'], 'the start-up dialog');
    await holdsTheKeyboard('Audio Input Device');
    await escape();
    await dialogsAre([], 'Escape closed the start-up dialog');

    await openByKeyboard('settings');
    await holdsTheKeyboard('Audio Input Device');
    // The password dialog over it holds the keyboard in turn; Escape closes both.
    await tabTo('"Change admin password"', (f) => f.what === 'Change admin password');
    await keys(Key.ENTER);
    await dialogsAre(['Audio Input Device', 'Change Admin Password'], 'the password dialog over the device dialog');
    await holdsTheKeyboard('Change Admin Password');
    await escapeBackTo('settings');

    await openByKeyboard('calibration');
    await logIn();
    await dialogsAre(['Calibration'], 'the calibration dialog after the login');
    await holdsTheKeyboard('Calibration');
    await escapeBackTo('calibration');

    for (const [dialog, title] of [
      ['limits', 'Time interval settings'],
      ['offset', 'Octave Band Offsets'],
      ['display', 'Display Settings'],
    ]) {
      await openByKeyboard(dialog);
      await dialogsAre([title], `"${title}" open`);
      await holdsTheKeyboard(title);
      await escapeBackTo(dialog);
    }

    // The help: Escape does not close it; its close button does, by keyboard too.
    await openByKeyboard('help');
    await until('the help frame', async () => (await driver.findElements(By.css('iframe[title="Help"]'))).length === 1);
    // Moves inside the help site's own frame are its document's, not the page's.
    await holdsTheKeyboard('Help', 2);
    await escape();
    assert.equal((await driver.findElements(By.css('iframe[title="Help"]'))).length, 1, 'Escape leaves the help open');
    await tabTo('"Close help"', (f) => f.what === 'Close help');
    await keys(Key.ENTER);
    await until('the help to close', async () => (await driver.findElements(By.css('iframe[title="Help"]'))).length === 0);
    assert.equal((await focus()).entry, 'help');

    // Nothing on the way started a recording.
    assert.deepEqual(await call(driver, 'is_recording_active'), { ok: true, value: false });
  });

  test('at the opening size real key presses scroll the whole page, also after two dialogs closed at once', async () => {
    await resize(1200, 800);
    // One Escape closes the device dialog and the password dialog over it.
    await openByKeyboard('settings');
    await tabTo('"Change admin password"', (f) => f.what === 'Change admin password');
    await keys(Key.ENTER);
    await dialogsAre(['Audio Input Device', 'Change Admin Password'], 'the password dialog over the device dialog');
    await escape();
    await dialogsAre([], 'Escape closed both');
    // The menu closed from its own button by keyboard, the page at its top.
    await tabTo("the open menu's button", (f) => f.what === 'Menu', 'nav.side-panel button[aria-label=Menu]');
    realKeys('Return');
    await until('the side menu to close', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 0);
    await settled();

    const scrollY = () => script('return Math.round(window.scrollY)');
    const bottom = await script('return document.documentElement.scrollHeight - window.innerHeight');
    assert.ok(bottom > 400, `one column taller than the window (${bottom} px to scroll)`);
    assert.equal(await scrollY(), 0, 'the page starts at its top');
    const moves = [
      ['Next', (y, before) => y > before + 300, 'Page Down'],
      ['Down', (y, before) => y > before, 'Arrow Down'],
      ['End', (y) => y === bottom, 'End'],
      ['Prior', (y, before) => y < before - 300, 'Page Up'],
      ['Up', (y, before) => y < before, 'Arrow Up'],
      ['Home', (y) => y === 0, 'Home'],
    ];
    for (const [key, moved, name] of moves) {
      const before = await scrollY();
      realKeys(key);
      await until(`${name} to scroll the page from ${before}`, async () => moved(await scrollY(), before));
      if (key === 'End') {
        // The lower spectrum, its band labels and overflow times and the legend below them are in view.
        await settled();
        const chart = await script(
          "const r = document.getElementById('audiochart').getBoundingClientRect(); return [r.top, r.bottom, innerHeight];",
        );
        assert.ok(chart[1] <= chart[2], `the spectrum's bottom in the window at End: ${chart}`);
        await saveScreenshot(driver, 'keyboard-page-end.png');
      }
    }
  });

  test('with the menu open every Tab stop is seen, and closing the menu from its button leaves the focus seen', async () => {
    await resize(1200, 800);
    await closeMenu();
    await script('window.scrollTo(0, 0); document.activeElement?.blur();');
    await tabTo('the menu button', (f) => f.what === 'Menu', 'button[aria-label=Menu]');
    realKeys('Return');
    await until('the side menu', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 1);
    await settled();
    // Every stop of the page from its first on, with real Tab presses, until Tab is back at the first.
    await script('window.scrollTo(0, 0); document.activeElement?.blur();');
    const seen = [];
    for (let i = 0; i < 60; i++) {
      realKeys('Tab');
      await settled();
      const stop = await script(`
        const a = document.activeElement;
        if (!a || a === document.body) return null;
        const r = a.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          what: a.getAttribute('aria-label') || a.id || a.textContent.trim().slice(0, 40),
          inWindow: r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
          uncovered: !!hit && a.contains(hit),
          over: hit && !a.contains(hit) ? (hit.closest('nav, [role=alert]')?.className || hit.className || hit.tagName) : null,
        };`);
      if (seen.length > 0 && stop?.what === seen[0].what) break;
      assert.ok(stop, `Tab stop ${seen.length + 1}: the focus is in the page`);
      seen.push(stop);
      assert.ok(stop.inWindow, `Tab stop ${seen.length} "${stop.what}" lies inside the window (${JSON.stringify(stop)})`);
      assert.ok(stop.uncovered, `Tab stop ${seen.length} "${stop.what}" is not covered (${JSON.stringify(stop)})`);
      assertRing(await ring(), stop.what, `Tab stop ${seen.length}`);
    }
    const names = seen.map((s) => s.what);
    for (const wanted of ['Microphone', 'session-name', 'Start recording', 'Menu', 'Help'])
      assert.ok(
        names.some((n) => n.startsWith(wanted)),
        `"${wanted}" among the stops: ${JSON.stringify(names)}`,
      );
    assert.equal(names.filter((n) => n === 'Menu').length, 1, `one menu button while the menu is open: ${JSON.stringify(names)}`);
    await saveScreenshot(driver, 'keyboard-menu-open-stops.png');

    // The page scrolled to its end under the open menu; the menu closed from its own button by Enter.
    await tabTo("the open menu's button", (f) => f.what === 'Menu', 'nav.side-panel button[aria-label=Menu]');
    await script('window.scrollTo(0, document.documentElement.scrollHeight)');
    await until('the page at its end', () => script('return window.scrollY > 400'));
    realKeys('Return');
    await until('the side menu to close', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 0);
    await settled();
    const closed = await script(`
      const a = document.activeElement;
      const r = a.getBoundingClientRect();
      return { inBurgerCell: !!a.closest('.burger-cell'), inWindow: r.top >= 0 && r.bottom <= innerHeight && r.height > 0 };`);
    assert.deepEqual(closed, { inBurgerCell: true, inWindow: true }, 'the focus on the menu button, in view');
    assertRing(await ring(), 'Menu', 'the menu button after the menu closed');
    await saveScreenshot(driver, 'keyboard-menu-closed.png');
  });

  test('every explanation is reached and read out by keyboard: the microphone dot and the "?" marks', async () => {
    await resize(1200, 800);
    /** The focused control's accessible description and whether its explanation is shown whole in the window. */
    const explained = () =>
      script(`
        const a = document.activeElement;
        const described = (a.getAttribute('aria-describedby') || '').split(' ').filter(Boolean).map((id) => document.getElementById(id));
        const tip = described[0]?.closest('[role=tooltip]');
        const r = tip?.getBoundingClientRect();
        const hit = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          what: a.getAttribute('aria-label'),
          description: described.map((d) => d?.textContent.trim() ?? '').join(' '),
          shown: !!r && r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && tip.contains(hit),
        };`);

    // The microphone dot: the stop after the menu button.
    await closeMenu();
    await script('window.scrollTo(0, 0); document.activeElement?.blur();');
    await tabTo('the menu button', (f) => f.what === 'Menu', 'button[aria-label=Menu]');
    realKeys('Tab');
    await until('the microphone dot focused', async () => (await focus()).what?.startsWith('Microphone'));
    const dot = await explained();
    assert.ok(dot.shown, `the dot's explanation is shown: ${JSON.stringify(dot)}`);
    assert.ok(dot.description.length > 0, `the dot's explanation is read out: ${JSON.stringify(dot)}`);
    assertRing(await ring(), null, 'the microphone dot');
    await saveScreenshot(driver, 'keyboard-microphone-explained.png');

    // The display dialog's "?" marks, each reached by Tab.
    await openByKeyboard('display');
    await dialogsAre(['Display Settings'], 'the display dialog');
    const marks = [];
    for (let i = 0; i < 40 && marks.length < 3; i++) {
      await keys(Key.TAB);
      if ((await focus()).what !== 'Help') continue;
      await settled();
      const mark = await explained();
      assert.ok(mark.shown, `the explanation of "?" ${marks.length + 1} is shown: ${JSON.stringify(mark)}`);
      assertRing(await ring(), 'Help', `"?" ${marks.length + 1}`);
      if (marks.length === 0) await saveScreenshot(driver, 'keyboard-help-mark.png');
      marks.push(mark.description);
    }
    assert.deepEqual(marks, [
      'Segment index where bars turn red (at or above the limit). Orange segments are automatically shown in the 2 dB range below.',
      'The meter blinks when the level exceeds the dB(A) limit by this offset.',
      'The meter blinks when the level exceeds the dB(C) limit by this offset.',
    ]);
    await escape();
    await dialogsAre([], 'the display dialog closed');
  });

  test('the focus shows where it is: the menu opened with Enter, its entries, the device list, number fields, Save after a calibration', async () => {
    await resize(1200, 800);
    // The menu opened with Enter: the focus on a menu button one can see, with its ring whole.
    if ((await driver.findElements(By.css('nav.side-panel'))).length === 1) {
      await driver.findElement(By.css('nav.side-panel button[aria-label=Menu]')).click();
      await until('the side menu to close', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 0);
    }
    await tabTo('the menu button', (f) => f.what === 'Menu', 'button[aria-label=Menu]');
    await keys(Key.ENTER);
    await until('the side menu', async () => (await driver.findElements(By.css('nav.side-panel'))).length === 1);
    await settled();
    assertRing(await ring(), 'Menu', 'the menu button after Enter');
    await saveScreenshot(driver, 'keyboard-menu-opened.png');
    for (const dialog of ['settings', 'calibration', 'limits', 'offset', 'display', 'help']) {
      await tabTo(`the menu entry ${dialog}`, (f) => f.entry === dialog, `button.entry[data-dialog=${dialog}]`);
      assertRing(await ring(), null, `the menu entry ${dialog}`);
    }

    // The device list: the option the arrow keys reach stands out from its neighbours.
    await openByKeyboard('settings');
    await dialogsAre(['Audio Input Device'], 'the input device dialog');
    await tabTo('the device field', (f) => f.what === 'input-device');
    await keys(Key.ARROW_DOWN);
    await until('the device list with two options or more', () =>
      script("return document.querySelectorAll('#input-device-list [role=option]').length >= 2"),
    );
    await keys(Key.ARROW_DOWN);
    await settled();
    const shot = await saveScreenshot(driver, 'keyboard-device-list.png');
    const rows = await script(`return [...document.querySelectorAll('#input-device-list [role=option]')].map((o) => {
      const r = o.getBoundingClientRect();
      return { active: o.classList.contains('active'), x: Math.round(r.right - 3), y: Math.round(r.top + r.height / 2) };
    })`);
    const at = rows.findIndex((r) => r.active);
    assert.ok(at > 0, `an option below the first is highlighted: ${JSON.stringify(rows)}`);
    const colour = (r) => pngPixel(shot, r.x, r.y);
    for (const neighbour of [rows[at - 1], rows[at + 1]].filter(Boolean)) {
      const ratio = contrast(colour(rows[at]), colour(neighbour));
      assert.ok(
        ratio >= 3,
        `the highlighted option against its neighbour: ${ratio.toFixed(2)}:1 (${colour(rows[at])} on ${colour(neighbour)})`,
      );
    }
    // Chosen by typing and Enter, then calibrated from the dialog by keyboard.
    await keys(Key.ESCAPE);
    await dialogsAre([], 'Escape closed the device dialog');
    await openByKeyboard('settings');
    await tabTo('the device field', (f) => f.what === 'input-device');
    await settled();
    assertRing(await ring(), 'input-device', 'the device field');
    await keys('venue.monitor', Key.ENTER);
    // A device without calibration: the dialog says what to do first.
    await until('the note on calibration', async () => (await dialogText()).includes('it must be calibrated before it can measure'));
    await saveScreenshot(driver, 'keyboard-device-needs-calibration.png');
    await tabTo('"Calibration"', (f) => f.what === 'Calibration');
    await keys(Key.ENTER);
    if ((await openDialogs()).includes('Admin Access Required')) await logIn();
    await dialogsAre(['Calibration'], 'the calibration dialog');
    await tabTo('"Start Calibration"', (f) => f.what === 'Start Calibration');
    await keys(Key.ENTER);
    // After the result the focus is on Save, with its ring; the next Tab does not go to Cancel.
    await until('the calibration result', () => script("return document.querySelector('[data-phase=results]') !== null"), 60000);
    await until('the focus on Save', async () => (await focus()).what === 'Save');
    assertRing(await ring(), 'Save', 'Save after the calibration');
    await saveScreenshot(driver, 'keyboard-calibration-result.png');
    const result = await dialogText();
    assert.match(result, /Measured level\s+-?\d+\.\d dBFS at 1 kHz/);
    assert.match(result, /Correction\s+[+-]\d+\.\d dB, so the calibrator reads 94\.0 dB/);
    await keys(Key.TAB);
    assert.notEqual((await focus()).what, 'Cancel', 'the first Tab after the result');
    await escapeBackTo('settings');

    // Number fields: one Tab stop each, from a new period's first field to the dialog's buttons.
    await openByKeyboard('limits');
    await dialogsAre(['Time interval settings'], 'the time intervals dialog');
    await tabTo('"Add Time Period"', (f) => f.what === 'Add Time Period');
    await keys(Key.ENTER);
    // The new period's header row and its chevron are one stop: its remove button and the chevron.
    await tabTo("the first period's last band", (f) => f.what === 'band-0-7', '#band-0-7');
    const header = [];
    for (let i = 0; i < 5 && header.at(-1) !== 'Expand'; i++) {
      await keys(Key.TAB);
      header.push((await focus()).what);
    }
    assert.deepEqual(header, ['Remove this time range', 'Expand'], "the new period's header");
    await keys(Key.ENTER);
    await tabTo("the new period's start", (f) => f.what === 'start-1');
    const stops = [];
    for (let i = 0; i < 40 && stops.at(-1) !== 'Cancel'; i++) {
      await keys(Key.TAB);
      const f = await focus();
      stops.push(f.what);
      if (f.what === 'band-1-1') assertRing(await ring(), 'band-1-1', 'a number field with steppers');
    }
    assert.deepEqual(
      stops,
      ['end-1', 'dba-1', 'dbc-1', ...[1, 2, 3, 4, 5, 6, 7].map((b) => `band-1-${b}`), 'Add Time Period', 'Cancel'],
      'one stop per field, and no step button',
    );
    await saveScreenshot(driver, 'keyboard-limits-save.png');
    await escape();
    await dialogsAre([], 'closed without saving');
  });

  test('the arrows of a focused number field show every step, and what is saved is what the field shows', async () => {
    await openByKeyboard('limits');
    await dialogsAre(['Time interval settings'], 'the time intervals dialog (login kept)');
    const band = await driver.findElement(By.id('band-0-1'));
    await band.click();
    const increase = await driver.findElement(
      By.xpath("//input[@id='band-0-1']/ancestor::div[contains(@class,'stepper')]//button[@aria-label='Increase']"),
    );
    const steps = [];
    for (let i = 0; i < 3; i++) {
      await increase.click();
      steps.push(await shown('band-0-1'));
    }
    assert.deepEqual(steps, ['100.5', '101', '101.5'], 'each click shows in the focused field');
    // Held down: one step at once, then it repeats while held.
    await driver.actions().move({ origin: increase }).press().perform();
    await until('the held button to repeat its step', async () => Number(await shown('band-0-1')) >= 103);
    await driver.actions().release().perform();
    const held = Number(await shown('band-0-1'));
    // The keyboard's arrow key in the field steps it too.
    await band.click();
    await keys(Key.ARROW_DOWN);
    const afterKey = Number(await shown('band-0-1'));
    assert.equal(afterKey, held - 0.5);

    // The global limit: the arrow keys of the focused field.
    const dba = await driver.findElement(By.id('dba-0'));
    await dba.click();
    await keys(Key.ARROW_DOWN, Key.ARROW_DOWN);
    assert.equal(await shown('dba-0'), '101');

    await press('Save Limits');
    await dialogsAre([], 'saved and closed');
    const saved = await call(driver, 'get_session_settings');
    const limits = saved.value.time_ranges[0][1];
    assert.equal(limits.per_band_limits[1], afterKey, 'the band limit saved is the one shown');
    assert.equal(limits.db_a_limit, 101, 'the dB(A) limit saved is the one shown');

    // The offsets and the display settings: arrow keys in a focused field.
    await openByKeyboard('offset');
    await dialogsAre(['Octave Band Offsets'], 'the offsets dialog');
    await until('the offsets loaded', () => script("return !document.getElementById('offset-dba-1').disabled"));
    await driver.findElement(By.id('offset-dba-1')).click();
    await keys(Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP);
    assert.equal(Number(await shown('offset-dba-1')), 0.3);
    await press('Save Offsets');
    await dialogsAre([], 'offsets saved');
    const offsets = await call(driver, 'get_octave_offsets');
    assert.equal(offsets.value.offsets_a[1], 0.3);

    await openByKeyboard('display');
    await dialogsAre(['Display Settings'], 'the display dialog');
    await driver.findElement(By.css('input[name=meterSegments]')).click();
    await keys(Key.ARROW_UP);
    const segments = await script("return document.querySelector('input[name=meterSegments]').value");
    await press('Save');
    await dialogsAre([], 'display saved');
    const stored = JSON.parse(await script("return localStorage.getItem('tarvo-display-settings')"));
    assert.equal(String(stored.meterSegments), segments);
    assert.equal(segments, '21');
  });

  test('notifications never cover Record or Stop Recording, at the opening size and at 1920 x 1080', async () => {
    assert.deepEqual(await call(driver, 'save_venue_info', { venueName: VENUE, roomName: ROOM }), { ok: true, value: null });
    await openTopBar();
    const title = await driver.findElement(By.id('session-name'));
    await title.sendKeys(SESSION);
    // A recording needs a running input: the start-up dialog was closed without one.
    const capture = await call(driver, 'start_audio_capture', { deviceName: 'venue.monitor' });
    assert.equal(capture.ok, true, JSON.stringify(capture));
    await driver.findElement(By.css('button[aria-label="Start recording"]')).click();
    await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);

    // While recording, each guarded menu entry adds its refusal under "Recording started successfully".
    const refusals = async () => {
      for (const dialog of ['settings', 'calibration', 'limits', 'offset']) {
        await driver.findElement(By.css(`button.entry[data-dialog=${dialog}]`)).click();
      }
      await until('five notifications', async () => (await notices()).length >= 4);
    };
    await refusals();
    await buttonsFree('1200 x 800, recording');

    await resize(1920, 1080);
    await refusals();
    await buttonsFree('1920 x 1080, recording');
    await driver.findElement(By.css('button[aria-label="Stop recording"]')).click();
    const stopped = await until('the stop notification', async () =>
      (await notices()).find((m) => m.startsWith('Recording stopped. Saved to: ')),
    );
    await buttonsFree('1920 x 1080, stopped');
    await resize(1200, 800);
    await buttonsFree('1200 x 800, stopped');
    // A notice closed from the keyboard hands the focus on to the next control, not to the page itself.
    const shownBefore = (await notices()).length;
    await tabTo("a notice's close button", (f) => f.what === 'Close notification', 'button[aria-label="Close notification"]');
    await keys(Key.ENTER);
    await until('the notice to go', async () => (await notices()).length < shownBefore);
    await settled();
    const next = await script(`
      const a = document.activeElement;
      return { onPage: !!a && a !== document.body, what: a && a !== document.body ? a.getAttribute('aria-label') || a.id || a.textContent.trim().slice(0, 40) : null };`);
    assert.equal(next.onPage, true, `the focus after the notice went: ${JSON.stringify(next)}`);
    assertRing(await ring(), null, 'the control after the closed notice');
    folder = stopped.slice('Recording stopped. Saved to: '.length);
  });

  test('the report prints a session name and a venue outside Western European letters exactly', async () => {
    assert.ok(folder, 'a recording was stopped');
    const report = path.join(folder, 'session_report.pdf');
    await untilReport(folder);
    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', report, '-'], { encoding: 'utf8' });
    assert.ok(text.includes(`Session Name: ${SESSION}`), text.slice(0, 400));
    assert.ok(text.includes(`Venue: ${VENUE}`), text.slice(0, 400));
    assert.ok(text.includes(`Room: ${ROOM}`), text.slice(0, 400));
    const fonts = execFileSync('pdffonts', [report], { encoding: 'utf8' });
    // Embedded, and only the glyphs used: the whole report is smaller than one of the three font files.
    assert.match(fonts, /LiberationSans\s+CID TrueType\s+Identity-H\s+yes/);
    assert.doesNotMatch(fonts, /Helvetica/);
    assert.ok(statSync(report).size < statSync('/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf').size);
  });

  test('the microphone dot has a place of its own: on no card, label or control, and it scrolls with the page', async () => {
    // Measured from the top of the page, whatever an earlier test left scrolled.
    await script('window.scrollTo(0, 0)');
    await until('the page at its top', () => script('return window.scrollY === 0'));
    const overlaps = () =>
      script(`
        const dot = document.querySelector('[role=status][aria-label^="Microphone"]').getBoundingClientRect();
        const hit = (r) => r.width > 0 && dot.left < r.right && r.left < dot.right && dot.top < r.bottom && r.top < dot.bottom;
        const things = [...document.querySelectorAll('.meter-card, .units span, #audiochart, .burger, nav.side-panel button, .top-bar input, .top-bar button, .top-bar h2')];
        return { dot: [dot.left, dot.top], over: things.filter((t) => hit(t.getBoundingClientRect())).map((t) => t.className || t.tagName) };`);
    for (const menuOpen of [false, true]) {
      const isOpen = (await driver.findElements(By.css('nav.side-panel'))).length === 1;
      if (isOpen !== menuOpen)
        await driver.findElement(By.css(isOpen ? 'nav.side-panel button[aria-label=Menu]' : 'button[aria-label=Menu]')).click();
      await settled();
      const top = await overlaps();
      assert.deepEqual(top.over, [], `menu ${menuOpen ? 'open' : 'closed'}`);
      // The opening size is a narrow window: one column that scrolls.
      await script('window.scrollTo(0, 700)');
      await until('the scroll', () => script('return window.scrollY > 0'));
      const scrolled = await overlaps();
      const by = await script('return window.scrollY');
      assert.deepEqual(scrolled.over, [], `scrolled, menu ${menuOpen ? 'open' : 'closed'}`);
      assert.equal(scrolled.dot[1], top.dot[1] - by, 'the dot moves with the page');
      await script('window.scrollTo(0, 0)');
    }
  });
});

const SESSION = 'Saal Ő 2 – Łódź';
const VENUE = 'Αθήνα';
const ROOM = 'Sál Č. 3';
let folder = null;

/** The notifications' texts. */
const notices = () => script(`return [...document.querySelectorAll('[role=alert] .message')].map((m) => m.textContent)`);

async function resize(width, height) {
  await driver.manage().window().setRect({ width, height });
  await until(`the window at ${width} x ${height}`, async () => {
    const [w, h] = await script('return [innerWidth, innerHeight]');
    return w === width && h === height;
  });
  await settled();
}

/** No transition under way (the red dot's pulse never ends). */
const settled = () => settledIn(driver);

/** With notifications shown, the point at the middle of Record and of Stop Recording is that button. */
async function buttonsFree(what) {
  await settled();
  const seen = await script(`
    return ['Start recording', 'Stop recording'].map((label) => {
      const button = document.querySelector('button[aria-label="' + label + '"]');
      const r = button.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { label, free: button.contains(hit), over: hit?.closest('[role=alert]')?.textContent ?? hit?.className ?? null };
    });`);
  assert.ok((await notices()).length > 0, `${what}: notifications shown`);
  for (const s of seen) assert.ok(s.free, `${what}: ${s.label} is covered by ${s.over}`);
}

/**
 * The program as a person starts it (scripts/run.sh): without the automation
 * flag, so no driver; its home a fresh one of its own. Real Tab presses go to
 * its window through the X server, and the focus ring is read from the screen.
 */
describe('Tab in a window started as a person starts it', () => {
  let child;
  let scratch;
  after(() => {
    child?.kill('SIGKILL');
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  test('Tab after the last control goes round to the first: the ring is never gone', async () => {
    scratch = mkdtempSync(path.join(tmpdir(), 'tarvo-real-start-'));
    const home = path.join(scratch, 'home');
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_DOCUMENTS_DIR: path.join(home, 'Documents'),
      XDG_DESKTOP_DIR: path.join(home, 'Desktop'),
    };
    child = spawn(bin, [], { env, stdio: 'ignore' });
    const window = await until(
      'the window of the program started without the driver',
      () => {
        try {
          return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(child.pid), '--name', '^TARVO$'], {
            encoding: 'utf8',
          })
            .trim()
            .split('\n')[0];
        } catch {
          return '';
        }
      },
      60000,
    );
    execFileSync('xdotool', ['windowraise', window, 'windowfocus', '--sync', window], { timeout: 60000 });
    // The whole display: the window lies on top, and a ring at its edge is seen whole.
    const [screenWidth, screenHeight] = execFileSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8' }).trim().split(' ');
    const ringBox = () =>
      JSON.parse(
        execFileSync('python3', [path.join(import.meta.dirname, 'support', 'focus_ring.py'), '0', '0', screenWidth, screenHeight]),
      );
    const press = (key) => execFileSync('xdotool', ['key', '--window', window, '--clearmodifiers', key], { timeout: 60000 });
    // One press, then the ring where it lands: it moves on every press.
    const step = async () => {
      const before = JSON.stringify(ringBox());
      execFileSync('xdotool', ['windowfocus', '--sync', window], { timeout: 60000 });
      press('Tab');
      return until(
        'the ring to move after Tab',
        () => {
          const box = ringBox();
          return JSON.stringify(box) !== before ? { box } : null;
        },
        20000,
      ).then(
        (seen) => seen.box,
        () => JSON.parse(before),
      );
    };

    // The page is loaded once Tab shows a ring.
    await until(
      'a focus ring after Tab',
      async () => {
        execFileSync('xdotool', ['windowfocus', '--sync', window], { timeout: 60000 });
        press('Tab');
        // A press before the page took the keyboard shows nothing: press again.
        return until('the ring of that press', () => ringBox() !== null, 5000).then(
          () => true,
          () => false,
        );
      },
      60000,
    );
    // Tab round the page until the ring is back where it began: every press shows it.
    const first = JSON.stringify(ringBox());
    const boxes = [];
    for (let i = 0; i < 12 && (boxes.length === 0 || JSON.stringify(boxes.at(-1)) !== first); i++) boxes.push(await step());
    const gone = boxes.findIndex((b) => b === null);
    assert.equal(gone, -1, `Tab press ${gone + 1} left no focus ring: ${JSON.stringify(boxes)}`);
    assert.equal(JSON.stringify(boxes.at(-1)), first, `Tab came back to where it began: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.length >= 2, `Tab went round more than one control: ${JSON.stringify(boxes)}`);
  });
});
