// Drives the real program window through WebKitWebDriver. Started by
// tests/suites/window_e2e.sh, which provides the display, the driver and a
// temporary home.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const bin = process.env.TARVO_BIN;
const home = process.env.TARVO_E2E_HOME;
const run = process.env.TARVO_E2E_RUN;
assert.ok(bin && home && run && process.env.TARVO_WEBDRIVER_URL, 'start through tests/suites/window_e2e.sh');

// Calls a command through the bridge the page's own client is built on and
// reports how it settled. `rawBytes` sends a raw byte body instead of args.
async function call(driver, cmd, args, rawBytes) {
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

// Starts a call without waiting for it (a dialog answers later); `settledCall`
// reads how it settled.
async function startCall(driver, key, cmd, args) {
  await driver.executeScript(
    `const [key, cmd, args] = arguments;
     window.__e2eCalls = window.__e2eCalls || {};
     window.__e2eCalls[key] = null;
     window.__TARVO_IPC__.invoke(cmd, args).then(
       (value) => { window.__e2eCalls[key] = { ok: true, value }; },
       (error) => { window.__e2eCalls[key] = { ok: false, error }; });`,
    key,
    cmd,
    args,
  );
}

async function settledCall(driver, key) {
  let outcome = null;
  await waitFor(
    async () => (outcome = await driver.executeScript('return window.__e2eCalls[arguments[0]]', key)) !== null,
    10000,
    `call ${key} to settle`,
  );
  return outcome;
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 10000 }).trim();
}

// The X window of a dialog with exactly this title, once it is shown.
async function dialogWindow(title) {
  let id = '';
  await waitFor(
    () => {
      try {
        id = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
      } catch {
        id = ''; // none yet: xdotool exits with 1
      }
      return id !== '';
    },
    10000,
    `the dialog "${title}" to show`,
  );
  return id;
}

// Presses a key in a dialog as a user would: focus it, then type.
function pressIn(windowId, key) {
  xdotool('windowfocus', '--sync', windowId);
  xdotool('key', '--clearmodifiers', key);
}

// Processes of this run's program: its binary, carrying this run's marker.
function programPids() {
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

async function waitFor(predicate, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('program window', () => {
  let driver;

  before(async () => {
    // The desktop's default handler of web and mail addresses: records what it was given.
    const handler = path.join(home, 'record-open');
    writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(path.join(home, 'opened.txt'))}\n`);
    chmodSync(handler, 0o755);
    mkdirSync(path.join(home, '.local', 'share', 'applications'), { recursive: true });
    writeFileSync(
      path.join(home, '.local', 'share', 'applications', 'tarvo-e2e-handler.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${handler} %u\nNoDisplay=true\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
    );
    writeFileSync(
      path.join(home, '.config', 'mimeapps.list'),
      '[Default Applications]\n' +
        ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=tarvo-e2e-handler.desktop\n`).join(''),
    );

    const caps = new Capabilities({
      'webkitgtk:browserOptions': { binary: path.resolve(bin), args: ['--automation'] },
    });
    driver = await WebDriver.createSession(new Executor(new HttpClient(process.env.TARVO_WEBDRIVER_URL)), caps);
    await driver.manage().setTimeouts({ script: 10000 });
    await waitFor(async () => (await driver.getTitle()) === 'Sonvara', 15000, 'the page to load');
  });

  after(async () => {
    try {
      await driver?.quit();
    } catch {
      // the window is gone already when the close test passed
    }
  });

  test('window shows the page at its configured size and title', async () => {
    assert.equal(await driver.getTitle(), 'Sonvara');
    assert.equal(await driver.executeScript('return document.getElementById("app") !== null'), true);
    assert.deepEqual(await driver.executeScript('return [window.innerWidth, window.innerHeight]'), [1200, 800]);
    assert.deepEqual(await call(driver, 'plugin:window|inner_size'), { ok: true, value: { width: 1200, height: 800 } });
    // The title bar keeps the window's own title, not the document's.
    assert.deepEqual(await call(driver, 'plugin:window|title'), { ok: true, value: 'TARVO' });
    if (existsSync('/usr/bin/xwininfo')) {
      const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
      assert.match(tree, /"TARVO"/);
      assert.doesNotMatch(tree, /"Sonvara"/);
    }
  });

  test('the window cannot be made smaller than 800 x 600 and grows without limit', async () => {
    const win = driver.manage().window();
    const sizes = async () => ({
      page: await driver.executeScript('return [window.innerWidth, window.innerHeight]'),
      host: (await call(driver, 'plugin:window|inner_size')).value,
    });
    const settled = async (width, height, what) => {
      let last;
      await waitFor(
        async () => {
          last = await sizes();
          return last.page[0] === width && last.page[1] === height;
        },
        5000,
        `${what} (last read ${JSON.stringify(last)})`,
      ).catch(() => assert.deepEqual(last.page, [width, height], what));
      assert.deepEqual(last.host, { width, height }, what);
    };
    try {
      await win.setRect({ width: 500, height: 400 });
      await settled(800, 600, 'asked for 500 x 400: the minimum size holds');
      await win.setRect({ width: 799, height: 1000 });
      await settled(800, 1000, 'asked for 799 x 1000: only the width is held');
      await win.setRect({ width: 1900, height: 1050 });
      await settled(1900, 1050, 'asked for 1900 x 1050: larger sizes are granted');
    } finally {
      await win.setRect({ width: 1200, height: 800 });
      await settled(1200, 800, 'back to the start size');
    }
  });

  test('commands are answered through the bridge', async () => {
    const cases = [
      ['greet', { name: 'Ada' }, { ok: true, value: 'Hello, Ada! Welcome to Sonvara!' }],
      ['greet', { name: '' }, { ok: true, value: 'Hello, ! Welcome to Sonvara!' }],
      ['Greet', { name: 'Ada' }, { ok: false, error: 'command Greet not found' }],
      [
        'plugin:window|minimize',
        {},
        { ok: false, error: 'Command plugin:window|minimize not allowed by ACL' },
      ],
      [
        'plugin:shell|execute',
        {},
        { ok: false, error: 'Command plugin:shell|execute not allowed by ACL' },
      ],
      ['plugin:window|set_title', { value: 'x' }, { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await call(driver, cmd, args), expected, cmd);
    }
    assert.deepEqual(await call(driver, 'plugin:window|title'), { ok: true, value: 'TARVO' }, 'set_title changed nothing');

    // Raw byte bodies: commands that read no argument run, the others refuse.
    const byteCall = await call(driver, 'save_venue_info', null, [1, 2, 255]);
    assert.deepEqual(byteCall, {
      ok: false,
      error:
        'invalid args `venueName` for command `save_venue_info`: command save_venue_info expected a value for key venueName but the IPC call used a bytes payload',
    });
    const outputPath = await call(driver, 'get_default_output_path', null, [0]);
    assert.equal(outputPath.ok, true);
    assert.equal(outputPath.value, path.join(home, 'Documents', 'tarvo-sessions'));
  });

  test('a configuration change reaches config.json', async () => {
    const answer = await call(driver, 'save_venue_info', { venueName: 'Hall "A"', roomName: 'Room 1' });
    assert.deepEqual(answer, { ok: true, value: null });
    const stored = JSON.parse(readFileSync(path.join(home, '.config', 'tarvo', 'config.json'), 'utf8'));
    assert.equal(stored.venue_name, 'Hall "A"');
    assert.equal(stored.room_name, 'Room 1');
    assert.deepEqual(await call(driver, 'get_venue_info'), { ok: true, value: ['Hall "A"', 'Room 1'] });
  });

  test('the page stays on its own origin and opens no windows', async () => {
    const start = await driver.getCurrentUrl();
    assert.match(start, /^tarvo:\/\/localhost\//);
    assert.equal(await driver.executeScript('return window.open("tarvo://localhost/index.html")'), null);
    // A page that would load if the navigation were let through.
    const server = http.createServer((req, res) => res.end('<title>away</title>'));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const away = `http://127.0.0.1:${server.address().port}/`;
      await driver.executeScript(`setTimeout(() => { location.href = ${JSON.stringify(away)}; }, 0)`);
      await new Promise((r) => setTimeout(r, 700));
      assert.equal(await driver.getCurrentUrl(), start);
      assert.equal(await driver.getTitle(), 'Sonvara');
      assert.equal((await driver.getAllWindowHandles()).length, 1);
    } finally {
      server.close();
    }
  });

  test('after a reload the new page is answered', async () => {
    await driver.navigate().refresh();
    await waitFor(async () => (await driver.getTitle()) === 'Sonvara', 10000, 'the page to load again');
    assert.deepEqual(await call(driver, 'greet', { name: 'again' }), { ok: true, value: 'Hello, again! Welcome to Sonvara!' });
  });

  test('a confirmation and a question are answered in native dialogs while the window goes on', async () => {
    await startCall(driver, 'confirm', 'plugin:dialog|message', {
      message: 'Discard the unsaved results?',
      title: 'Confirm discard',
      kind: 'warning',
      buttons: 'OkCancel',
    });
    const confirm = await dialogWindow('Confirm discard');
    // The dialog is modal to the window, but the page and the back end still run.
    assert.deepEqual(await call(driver, 'greet', { name: 'meanwhile' }), {
      ok: true,
      value: 'Hello, meanwhile! Welcome to Sonvara!',
    });
    assert.equal(await driver.executeScript('return window.__e2eCalls.confirm'), null, 'no answer before the user chose');
    pressIn(confirm, 'Return');
    assert.deepEqual(await settledCall(driver, 'confirm'), { ok: true, value: true });

    await startCall(driver, 'ask', 'plugin:dialog|message', {
      message: 'Start a new session?',
      title: 'Question',
      buttons: 'YesNo',
    });
    pressIn(await dialogWindow('Question'), 'Escape');
    assert.deepEqual(await settledCall(driver, 'ask'), { ok: true, value: false });

    assert.deepEqual(await call(driver, 'plugin:dialog|message', { title: 'x' }), {
      ok: false,
      error: 'plugin:dialog|message expects `message`: the text to show',
    });
  });

  test('the file chooser proposes a name and answers with the chosen path or null', async () => {
    const proposed = path.join(home, 'Documents', 'report.pdf');
    await startCall(driver, 'save', 'plugin:dialog|save', {
      title: 'Save report',
      defaultPath: proposed,
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    pressIn(await dialogWindow('Save report'), 'Return');
    assert.deepEqual(await settledCall(driver, 'save'), { ok: true, value: proposed });

    await startCall(driver, 'open', 'plugin:dialog|open', { title: 'Open session', multiple: true });
    pressIn(await dialogWindow('Open session'), 'Escape');
    assert.deepEqual(await settledCall(driver, 'open'), { ok: true, value: null });
  });

  test('web and mail addresses open in the default handler; nothing else is started', async () => {
    const opened = path.join(home, 'opened.txt');
    const cases = [
      ['https://example.org/help?topic=limits&x=%20', { ok: true, value: null }],
      ['mailto:desk@example.org?subject=Levels', { ok: true, value: null }],
      ...['file:///etc/passwd', 'javascript:alert(1)', '/usr/bin/xterm', 'https://', 'http://a b/', 'ftp://example.org/'].map(
        (address) => [address, { ok: false, error: 'plugin:shell|open opens only http, https and mailto addresses' }],
      ),
    ];
    for (const [address, expected] of cases) {
      assert.deepEqual(await call(driver, 'plugin:shell|open', { path: address }), expected, address);
    }
    const wanted = ['https://example.org/help?topic=limits&x=%20', 'mailto:desk@example.org?subject=Levels'];
    let lines = [];
    await waitFor(
      () => {
        lines = existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
        return lines.length >= wanted.length;
      },
      10000,
      'the handler to record both addresses',
    );
    assert.deepEqual(lines.sort(), wanted.sort());
  });

  test('with no recording the window closes and the program ends', async () => {
    assert.deepEqual(programPids().length, 1, 'one program of this run is running');
    // The close may tear the page down before the answer arrives.
    await Promise.race([call(driver, 'plugin:window|close').catch(() => {}), new Promise((r) => setTimeout(r, 2000))]);
    await waitFor(() => programPids().length === 0, 10000, 'the program to end');
  });
});
