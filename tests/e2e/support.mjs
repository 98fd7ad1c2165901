// What the whole-program tests share: calls through the page's bridge,
// polling, finding this run's program processes, and the page's part in a
// measurement from the private sound server.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { By, Capabilities, Key, WebDriver } from 'selenium-webdriver';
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

// Settles as `promise` does, or fails once `ms` have gone by without it.
export function withDeadline(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Asks the window to close and waits until the program has ended. The call
// is not waited for: the window may go before it answers.
export async function closeWindow(driver, bin, run, ms = 20000) {
  await driver.executeScript("window.__TARVO_IPC__.invoke('plugin:window|close').catch(() => {})").catch(() => {});
  await waitFor(() => programPids(bin, run).length === 0, ms, 'the program to end');
  await quitProgram(driver);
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


// Polls `check` until it answers something true, and answers that.
export async function until(what, check, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// What a person does in the page's dialogs, menu and top bar, on the driver
// `current()` answers (a test may start the program more than once).
export function pageControls(current) {
  /**
   * Waits until no dialog is fading in or out: one that is leaving is still in
   * the page for its fade, and its buttons would take clicks meant for the one
   * beneath.
   */
  async function dialogsSettled() {
    await until('the dialogs to settle', () =>
      current().executeScript(`return document.getAnimations().every((a) => {
        const target = a.effect?.target;
        const inDialog = target && (target.closest('[role=dialog]') || target.querySelector('[role=dialog]'));
        return !inDialog || a.effect.getTiming().iterations === Infinity;
      })`),
    );
  }

  /** Titles of the open dialogs, bottom to top. */
  async function openDialogs() {
    await dialogsSettled();
    return current().executeScript(`return [...document.querySelectorAll('[role=dialog] .title')].map((t) => t.textContent.trim());`);
  }

  async function dialogsAre(expected, what) {
    let seen;
    await until(`${what}: dialogs ${JSON.stringify(expected)}`, async () => {
      seen = await openDialogs();
      return JSON.stringify(seen) === JSON.stringify(expected);
    }).catch(() => assert.deepEqual(seen, expected, what));
  }

  /** A button of the topmost dialog, by its text. */
  async function dialogButton(text) {
    await dialogsSettled();
    const found = await current().findElements(By.xpath(`//div[@role='dialog']//button[normalize-space()='${text}']`));
    assert.ok(found.length > 0, `a dialog button "${text}"`);
    return found.at(-1);
  }

  const press = async (text) => (await dialogButton(text)).click();

  /** Replaces a field's text as a person does: select all, delete, type. */
  async function typeInto(id, text) {
    const field = await current().findElement(By.id(id));
    await field.click();
    await current().executeScript('arguments[0].select()', field);
    await field.sendKeys(Key.BACK_SPACE, text);
    return field;
  }

  /** The text of the topmost dialog's body. */
  const dialogText = () =>
    current().executeScript(`const d = [...document.querySelectorAll('[role=dialog]')].at(-1); return d ? d.innerText : '';`);

  async function menu(dialog) {
    if ((await current().findElements(By.css(`button.entry[data-dialog=${dialog}]`))).length === 0) {
      await current().findElement(By.css('button[aria-label=Menu]')).click();
    }
    // The menu slides in: its entries take clicks once they are in place.
    await until(`the menu entry ${dialog}`, async () => {
      try {
        await current().findElement(By.css(`button.entry[data-dialog=${dialog}]`)).click();
        return true;
      } catch {
        return false;
      }
    });
  }

  const escape = () => current().actions().sendKeys(Key.ESCAPE).perform();

  /** Answers the login dialog when it shows; it must show when `asked` is true. */
  async function logInIfAsked(asked, password = process.env.TARVO_ADMIN_PASSWORD) {
    const titles = await openDialogs();
    if (!titles.includes('Admin Access Required')) return assert.equal(asked, false, 'the login was asked for');
    assert.equal(asked, true, 'no login while the last one is kept');
    await typeInto('admin-password', password);
    await press('Unlock');
  }

  /** Shows the top bar (it shows with the side menu), clear of the notifications over it. */
  async function openTopBar() {
    for (const close of await current().findElements(By.css('[role=alert] button[aria-label="Close notification"]'))) {
      await close.click().catch(() => {}); // gone by itself meanwhile
    }
    if ((await current().findElements(By.css('nav.side-panel'))).length === 0) {
      await current().findElement(By.css('button[aria-label=Menu]')).click();
    }
  }

  /** Presses a top-bar button. */
  async function topBar(label) {
    await openTopBar();
    await until(`the button "${label}"`, async () => {
      try {
        await current().findElement(By.css(`button[aria-label="${label}"]`)).click();
        return true;
      } catch {
        return false;
      }
    });
  }

  return { dialogsSettled, openDialogs, dialogsAre, dialogButton, press, typeInto, dialogText, menu, escape, logInIfAsked, openTopBar, topBar };
}

// A request to the run's own HTTPS upload server (tests/e2e/server), which
// tests/suites/window_e2e.sh starts; answers its JSON, or null for no body.
export function uploadServer(method, route) {
  return new Promise((resolve, reject) => {
    const options = { method, ca: readFileSync(process.env.TARVO_TEST_UPLOAD_CA) };
    const req = https.request(`${process.env.TARVO_TEST_UPLOAD_URL}${route}`, options, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(body ? JSON.parse(body) : null));
    });
    req.on('error', reject);
    req.end();
  });
}

/**
 * Saves a screenshot of the window once what it shows has been painted: no
 * transition under way (endless ones, such as a pulsing dot, aside) and two
 * frames drawn since. Answers the picture (PNG, base64). Call it from the
 * top document.
 */
export async function saveScreenshot(driver, file) {
  await until('the page to settle', () =>
    driver.executeScript('return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)'),
  );
  await paintedFrames(driver);
  const shot = await driver.takeScreenshot();
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, shot, 'base64');
  return shot;
}

/** Waits until the current document (the top one or a frame) has drawn two frames. */
export const paintedFrames = (driver) =>
  driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

/** The colour [r, g, b] of one pixel of a screenshot (8-bit RGB or RGBA PNG, not interlaced). */
export function pngPixel(base64, x, y) {
  const png = Buffer.from(base64, 'base64');
  let width = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      assert.equal(body[8], 8, '8 bits per channel');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, 'RGB or RGBA, not interlaced');
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  let row;
  for (let r = 0; r <= y; r++) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      row[i] = (line[i] + predictor) & 0xff;
    }
    previous = row;
  }
  return [row[x * channels], row[x * channels + 1], row[x * channels + 2]];
}

