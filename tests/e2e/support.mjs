// What the whole-program tests share: calls through the page's bridge,
// polling, and finding this run's program processes.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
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

// Starts the program through WebKitWebDriver and waits for its page.
export async function openProgram(bin) {
  const caps = new Capabilities({
    'webkitgtk:browserOptions': { binary: path.resolve(bin), args: ['--automation'] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(process.env.TARVO_WEBDRIVER_URL)), caps);
  await driver.manage().setTimeouts({ script: 10000 });
  await waitFor(async () => (await driver.getTitle()) === 'Sonvara', 15000, 'the page to load');
  return driver;
}
