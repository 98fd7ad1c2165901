// Starting and ending the program under test through WebKitWebDriver, shared
// by the window's test files.
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

/** Starts the program in its window and answers the driver once the page has loaded. */
export async function startProgram(bin) {
  const caps = new Capabilities({
    'webkitgtk:browserOptions': { binary: path.resolve(bin), args: ['--automation'] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(process.env.TARVO_WEBDRIVER_URL)), caps);
  await driver.manage().setTimeouts({ script: 10000 });
  const end = Date.now() + 15000;
  while ((await driver.getTitle()) !== 'Sonvara') {
    if (Date.now() > end) throw new Error('timed out waiting for the page to load');
    await new Promise((r) => setTimeout(r, 100));
  }
  return driver;
}

/** Ends the driver's session; the window may be gone already. */
export async function quitProgram(driver) {
  try {
    await driver?.quit();
  } catch {
    // the window closed itself before
  }
}
