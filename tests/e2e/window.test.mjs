// Drives the real program window through WebKitWebDriver. Started by
// tests/suites/window_e2e.sh, which provides the display, the driver and a
// temporary home.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  askToClose,
  call,
  paintedFrames,
  programOutput,
  programPids as pidsOf,
  quitProgram,
  startProgram,
  suiteEnv,
  until,
  untilProgramEnds,
  watchFrames,
} from './support.mjs';

const { TARVO_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_E2E_RUN', 'TARVO_WEBDRIVER_URL');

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
  await until(
    `call ${key} to settle`,
    async () => (outcome = await driver.executeScript('return window.__e2eCalls[arguments[0]]', key)) !== null,
  );
  return outcome;
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 60000 }).trim();
}

// The X window of a dialog with exactly this title, once it is shown.
async function dialogWindow(title) {
  // None yet: xdotool exits with 1.
  return until(`the dialog "${title}" to show`, () => xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0]);
}

// Presses a key in a dialog as a user would: focus it, then type.
function pressIn(windowId, key) {
  xdotool('windowfocus', '--sync', windowId);
  xdotool('key', '--clearmodifiers', key);
}

const programPids = () => pidsOf(bin);

describe('program window', () => {
  let driver;
  let firstFrames;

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
      '[Default Applications]\n' + ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=tarvo-e2e-handler.desktop\n`).join(''),
    );

    // What the screen shows from before the window opens until its page has painted.
    const watcher = watchFrames(0, 0, 1200, 800);
    driver = await startProgram(bin);
    await paintedFrames(driver);
    firstFrames = await watcher.stop();
  });

  // The window is gone already when the close test passed.
  after(() => quitProgram(driver));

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

  test('the window is dark from its first frame, before its page has painted', async () => {
    // The window opens where the watch looked: the top left corner of the screen (no window manager).
    const [id] = xdotool('search', '--onlyvisible', '--name', '^TARVO$').split('\n');
    assert.match(xdotool('getwindowgeometry', id), /Position: 0,0 .*\n\s*Geometry: 1200x800/s);
    assert.ok(firstFrames.shown > 0, `the window was seen while the page loaded: ${JSON.stringify(firstFrames)}`);
    assert.equal(firstFrames.light, 0, `looks at a light window: ${JSON.stringify(firstFrames)}`);
    assert.deepEqual(firstFrames.first, [0x0f, 0x11, 0x12], "the first look shows the page's own background");
  });

  test('the window cannot be made smaller than 800 x 600 and grows without limit', async () => {
    const win = driver.manage().window();
    const sizes = async () => ({
      page: await driver.executeScript('return [window.innerWidth, window.innerHeight]'),
      host: (await call(driver, 'plugin:window|inner_size')).value,
    });
    const settled = async (width, height, what) => {
      let last;
      await until(what, async () => {
        last = await sizes();
        return last.page[0] === width && last.page[1] === height;
      }).catch(() => assert.deepEqual(last.page, [width, height], what));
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
      ['plugin:window|minimize', {}, { ok: false, error: 'Command plugin:window|minimize not allowed by ACL' }],
      ['plugin:shell|execute', {}, { ok: false, error: 'Command plugin:shell|execute not allowed by ACL' }],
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

  test('every call settles, also one whose arguments the host cannot read', async () => {
    // Built in the page: a lone surrogate would not survive the driver's own JSON.
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__TARVO_IPC__;
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      const nest = (depth) => { let v = 0; for (let i = 0; i < depth; i++) v = [v]; return v; };
      const named = [
        settle(ipc.invoke('save_venue_info', { venueName: 'a\\ud800b', roomName: 'r' })),
        settle(ipc.invoke('greet', { name: '\\u{1f3b5}'.slice(0, 1) })),
        settle(ipc.invoke('greet\\udc00', {})),
        settle(ipc.invoke('greet', { name: 'deep', extra: nest(120) })),
        settle(ipc.invoke('greet', { name: 'deep', extra: nest(127) })),
        settle(ipc.invoke('greet', { name: 'deep', extra: nest(400) })),
      ];
      // A batch of hostile calls: surrogates, control characters, deep nesting.
      let seed = 12345;
      const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
      const text = () => {
        let t = '';
        for (let i = random(12); i > 0; i--) {
          const pick = random(4);
          t += String.fromCharCode(pick === 0 ? 0xd800 + random(0x800) : pick === 1 ? random(0x20) : 0x20 + random(0x2000));
        }
        return t;
      };
      const commands = ['greet', 'get_device_info', 'get_calibration_status', 'plugin:event|listen', 'nope'];
      const batch = [];
      for (let i = 0; i < 300; i++) {
        const cmd = random(5) === 0 ? text() : commands[random(commands.length)];
        const args = { name: text(), deviceName: text(), event: text(), handler: random(3), extra: nest(random(140)) };
        batch.push(settle(ipc.invoke(cmd, args)));
      }
      // A call that never settles ends the script at the driver's script
      // deadline (60 s), which fails the test.
      Promise.all([Promise.all(named), Promise.all(batch)]).then(done);
    `);
    const [named, batch] = outcome;
    assert.equal(named[0].ok, false);
    assert.match(named[0].error, /^the call's arguments cannot be read: lone leading surrogate in hex escape at line 1 column \d+$/);
    assert.equal(named[1].ok, false);
    assert.match(named[1].error, /^the call's arguments cannot be read: /);
    assert.equal(named[2].ok, false);
    assert.deepEqual(named[3], { ok: true, value: 'Hello, deep! Welcome to Sonvara!' });
    assert.equal(named[4].ok, false);
    assert.match(named[4].error, /^the call's arguments cannot be read: recursion limit exceeded/);
    assert.equal(named[5].ok, false);
    assert.equal(batch.length, 300);
    // Nothing was written by the refused call.
    assert.deepEqual(await call(driver, 'get_venue_info'), { ok: true, value: ['Hall "A"', 'Room 1'] });
  });

  test('only the top frame can call the host', async () => {
    const framed = { venueName: 'framed', roomName: 'framed' };
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let loaded = 0;
      for (const [id, sandbox] of [['same-origin', null], ['sandboxed', 'allow-scripts']]) {
        const frame = document.createElement('iframe');
        frame.id = id;
        if (sandbox) frame.setAttribute('sandbox', sandbox);
        frame.srcdoc = '<p>' + id + '</p>';
        frame.onload = () => { if (++loaded === 2) done(); };
        document.body.appendChild(frame);
      }
    `);
    const seen = {};
    for (const id of ['same-origin', 'sandboxed']) {
      await driver.switchTo().frame(await driver.findElement(By.id(id)));
      // Every road a frame's script has to the host but through its parent's own bridge object.
      seen[id] = await driver.executeScript(
        `const args = arguments[0];
         const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo;
         const tried = { handler: typeof handler };
         if (handler) {
           handler.postMessage(JSON.stringify({ id: 900001, cmd: 'save_venue_info', args }));
           handler.postMessage('900002:' + JSON.stringify({ cmd: 'save_venue_info', args }));
         }
         parent.postMessage({ __tarvoCall: '900003:' + JSON.stringify({ cmd: 'save_venue_info', args }) }, '*');
         try { parent.__TARVO_IPC__; tried.parentBridge = 'reachable'; } catch (e) { tried.parentBridge = 'refused'; }
         return tried;`,
        framed,
      );
      await driver.switchTo().defaultContent();
    }
    // A call of the top frame after them: by its answer the host has handled whatever they sent.
    assert.deepEqual(await call(driver, 'greet', { name: 'top' }), { ok: true, value: 'Hello, top! Welcome to Sonvara!' });
    assert.deepEqual(await call(driver, 'get_venue_info'), { ok: true, value: ['Hall "A"', 'Room 1'] });
    const stored = JSON.parse(readFileSync(path.join(home, '.config', 'tarvo', 'config.json'), 'utf8'));
    assert.equal(stored.venue_name, 'Hall "A"');
    // A same-origin frame shares the page's realm and may use the top frame's
    // own bridge object, as the page's own code could; a sandboxed one cannot.
    assert.deepEqual(seen, {
      'same-origin': { handler: 'undefined', parentBridge: 'reachable' },
      sandboxed: { handler: 'undefined', parentBridge: 'refused' },
    });
    await driver.executeScript('for (const f of document.querySelectorAll("iframe")) f.remove()');
  });

  test('a login attempt that must wait holds up neither the window nor other calls', async () => {
    // After one wrong password the next two wait 0.5 s and 1 s for their
    // turns; a call made meanwhile is answered first.
    const order = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__TARVO_IPC__;
      const order = [];
      const note = (name, p) => p.then((v) => order.push([name, v]), (e) => order.push([name, 'error: ' + e]));
      note('first', ipc.invoke('admin_login', { password: 'wrong' })).then(() => {
        const waiting = [
          note('second', ipc.invoke('admin_login', { password: 'wrong' })),
          note('third', ipc.invoke('admin_login', { password: 'wrong' })),
        ];
        note('greet', ipc.invoke('greet', { name: 'meanwhile' }));
        Promise.all(waiting).then(() => done(order));
      });
    `);
    assert.deepEqual(order, [
      ['first', false],
      ['greet', 'Hello, meanwhile! Welcome to Sonvara!'],
      ['second', false],
      ['third', false],
    ]);
  });

  test('the page reaches no other origin and still works', async () => {
    const hits = [];
    const server = http.createServer((req, res) => {
      hits.push(`${req.method} ${req.url}`);
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.end('x');
    });
    server.on('upgrade', (req, socket) => {
      hits.push(`upgrade ${req.url}`);
      socket.destroy();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const origin = `127.0.0.1:${server.address().port}`;
      // What injected script would try to send the credential out with.
      const wanted = ['connect-src', 'img-src', 'media-src', 'script-src', 'style-src'];
      await driver.executeScript(
        `const origin = arguments[0];
         const seen = (window.__refused = new Set());
         document.addEventListener('securitypolicyviolation', (e) => seen.add(e.effectiveDirective.replace(/-(elem|attr)$/, '')));
         const attempt = (fn) => { try { fn(); } catch (e) { /* refused at once */ } };
         attempt(() => fetch('http://' + origin + '/fetch?secret=1').catch(() => {}));
         attempt(() => { new Image().src = 'http://' + origin + '/img?secret=1'; });
         attempt(() => navigator.sendBeacon('http://' + origin + '/beacon', 'secret=1'));
         attempt(() => new WebSocket('ws://' + origin + '/ws'));
         attempt(() => { const s = document.createElement('script'); s.src = 'http://' + origin + '/script.js'; document.head.appendChild(s); });
         attempt(() => { const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = 'http://' + origin + '/style.css'; document.head.appendChild(l); });
         attempt(() => { const l = document.createElement('link'); l.rel = 'prefetch'; l.href = 'http://' + origin + '/prefetch'; document.head.appendChild(l); });
         attempt(() => new EventSource('http://' + origin + '/events'));
         attempt(() => new Audio('http://' + origin + '/audio.wav').play().catch(() => {}));
         attempt(() => { const s = document.createElement('script'); s.textContent = 'window.__injected = true'; document.head.appendChild(s); });`,
        origin,
      );
      const refused = () => driver.executeScript('return [...window.__refused].sort()');
      // Waited for until every one has refused; the comparison below names any missing.
      await until('every directive to refuse', async () => {
        const r = await refused();
        return wanted.every((d) => r.includes(d));
      }).catch(() => {});
      assert.deepEqual(await refused(), wanted);
      assert.deepEqual(hits, []);
      assert.equal(await driver.executeScript('return window.__injected === undefined'), true, 'inline script refused');
    } finally {
      server.close();
    }
    // The page's own files still load under the policy: script, styles, fonts and calls.
    assert.equal(await driver.getTitle(), 'Sonvara');
    assert.equal(await driver.executeScript('return getComputedStyle(document.body).backgroundColor'), 'rgb(15, 17, 18)');
    const fonts = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.all([document.fonts.load('16px Geist'), document.fonts.load('16px "Geist Mono"')]).then(
         (loaded) => done(loaded.map((faces) => faces.length)), (e) => done(String(e)));`,
    );
    assert.deepEqual(fonts, [1, 1]);
    const ownFetch = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       fetch('/index.html').then((r) => r.text()).then((t) => done(t.includes('<div id="app">')), (e) => done(String(e)));`,
    );
    assert.equal(ownFetch, true);
    assert.deepEqual(await call(driver, 'greet', { name: 'Ada' }), { ok: true, value: 'Hello, Ada! Welcome to Sonvara!' });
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
      await until('the window to refuse the navigation', () => programOutput().includes(`[host] refused navigation to ${away}`));
      assert.equal(await driver.getCurrentUrl(), start);
      assert.equal(await driver.getTitle(), 'Sonvara');
      assert.equal((await driver.getAllWindowHandles()).length, 1);
    } finally {
      server.close();
    }
  });

  test('after a reload the new page is answered', async () => {
    await driver.navigate().refresh();
    await until('the page to load again', async () => (await driver.getTitle()) === 'Sonvara');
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
      ...['file:///etc/passwd', 'javascript:alert(1)', '/usr/bin/xterm', 'https://', 'http://a b/', 'ftp://example.org/'].map((address) => [
        address,
        { ok: false, error: 'plugin:shell|open opens only http, https and mailto addresses' },
      ]),
    ];
    for (const [address, expected] of cases) {
      assert.deepEqual(await call(driver, 'plugin:shell|open', { path: address }), expected, address);
    }
    const wanted = ['https://example.org/help?topic=limits&x=%20', 'mailto:desk@example.org?subject=Levels'];
    let lines = [];
    await until('the handler to record both addresses', () => {
      lines = existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
      return lines.length >= wanted.length;
    });
    assert.deepEqual(lines.sort(), wanted.sort());
  });

  test('with no recording the window closes and the program ends', async () => {
    assert.deepEqual(programPids().length, 1, 'one program of this run is running');
    // The close may tear the page down before the answer arrives.
    await askToClose(driver);
    await untilProgramEnds(bin, 'the program to end');
  });
});
