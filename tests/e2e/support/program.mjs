// The program under test: its environment from tests/suites/window_e2e.sh,
// its start under the driver, calls through its page's bridge, and its end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { until } from './wait.mjs';

/** The named variables that tests/suites/window_e2e.sh sets, each of them required. */
export function suiteEnv(...names) {
  const missing = names.filter((name) => !process.env[name]);
  assert.deepEqual(missing, [], 'start through tests/suites/window_e2e.sh');
  return Object.fromEntries(names.map((name) => [name, process.env[name]]));
}

/** What the programs of this test file wrote to standard error and output so far. */
export function programOutput() {
  const { TARVO_E2E_PROGRAM_LOG: log } = suiteEnv('TARVO_E2E_PROGRAM_LOG');
  return readFileSync(log, 'utf8');
}

// Marks the programs started for this run (tests/support/window_env.sh).
const thisRun = () => process.env.TARVO_E2E_RUN;

/** A driver session on `binary` (the program or a bare browser), in automation mode. */
export async function newSession(binary) {
  const caps = new Capabilities({
    'webkitgtk:browserOptions': { binary: path.resolve(binary), args: ['--automation'] },
  });
  return WebDriver.createSession(new Executor(new HttpClient(process.env.TARVO_WEBDRIVER_URL)), caps);
}

// Starts the program in its window under the driver and waits for its page.
export async function startProgram(bin, scriptMs = 60000) {
  const driver = await newSession(bin);
  await driver.manage().setTimeouts({ script: scriptMs });
  await until('the page to load', async () => (await driver.getTitle()) === 'Sonvara', 60000);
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

// Processes of this run's program: its binary, carrying this run's marker.
export function programPids(bin) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== path.resolve(bin)) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`TARVO_E2E_RUN=${thisRun()}`)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

export const untilProgramEnds = (bin, what = 'the program to end', ms = 60000) => until(what, () => programPids(bin).length === 0, ms);

// Asks the window to close as its close button does. The call is not waited
// for: the window may go before it answers.
export const askToClose = (driver) =>
  driver.executeScript("window.__TARVO_IPC__.invoke('plugin:window|close').catch(() => {})").catch(() => {});

// Asks the window to close and waits until the program has ended.
export async function closeWindow(driver, bin, ms = 60000) {
  await askToClose(driver);
  await untilProgramEnds(bin, 'the program to end after the close', ms);
  await quitProgram(driver);
}

// Kills the program as a crash or a power cut would, and waits for its end.
export async function killProgram(driver, bin) {
  for (const pid of programPids(bin)) process.kill(pid, 'SIGKILL');
  await untilProgramEnds(bin, 'the killed program to end');
  await quitProgram(driver);
}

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
  await until(
    `the event "${event}"`,
    async () =>
      (payload = await driver.executeScript('return window.__e2eEvent === undefined ? arguments[0] : window.__e2eEvent', pending)) !==
      pending,
    15000,
  );
  return payload;
}

const parentOf = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
};

/** WebKit's web processes under this run's program `bin` (its page's renderer). */
export function webProcesses(bin) {
  const programs = new Set(programPids(bin));
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      for (let pid = parentOf(entry); pid > 1; pid = parentOf(pid)) {
        if (programs.has(pid)) {
          found.push(Number(entry));
          break;
        }
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

/**
 * After the page's process was killed: waits until `driver`'s session has
 * ended with it, then attaches a driver of its own to the running program
 * through the inspector address the first driver gave it. Answers the new
 * session and the new driver's process.
 */
export async function attachAfterPageLoss(driver, bin, scriptMs = 10000) {
  await until(
    'the first driver to let go of the page',
    () =>
      driver.getTitle().then(
        () => false,
        () => true,
      ),
    30000,
  );
  await quitProgram(driver);
  const [program] = programPids(bin);
  const setting = readFileSync(`/proc/${program}/environ`, 'utf8')
    .split('\0')
    .find((entry) => entry.startsWith('WEBKIT_INSPECTOR_SERVER='));
  assert.ok(setting, 'the program was started with an inspector address');
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`, `--target=${setting.split('=')[1]}`], {
    stdio: 'ignore',
  });
  const listening = () =>
    new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1')
        .on('connect', () => resolve(true) || socket.end())
        .on('error', () => resolve(false));
    });
  await until('the second driver to listen', listening, 15000);
  const url = `http://127.0.0.1:${port}`;
  const session = await WebDriver.createSession(new Executor(new HttpClient(url)), new Capabilities({ 'webkitgtk:browserOptions': {} }));
  await session.manage().setTimeouts({ script: scriptMs });
  return { session, driverProcess };
}
