// Runs the report benchmark bundle in WebKitGTK's own browser through
// WebKitWebDriver and prints its figures. Started by scripts/bench_report.sh.
import { pathToFileURL } from 'node:url';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const [page, iterations] = [process.argv[2], Number(process.argv[3] ?? 5)];
const caps = new Capabilities({
  'webkitgtk:browserOptions': { binary: process.env.REPORT_BENCH_BROWSER, args: ['--automation'] },
});
const driver = await WebDriver.createSession(new Executor(new HttpClient(process.env.TARVO_WEBDRIVER_URL)), caps);
try {
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.get(pathToFileURL(page).href);
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     ReportBench.run(arguments[0]).then(done, (e) => done({ error: String(e) }));`,
    iterations,
  );
  if (result.error) throw new Error(result.error);
  const sorted = [...result.millis].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  console.log(
    `WebKitGTK ${await driver.executeScript('return navigator.userAgent.match(/AppleWebKit\\/[\\d.]+/)?.[0] ?? ""')}: ` +
      `draw, re-save and encode, ${sorted.length} runs: min ${sorted[0].toFixed(0)} ms, ` +
      `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, mean ${mean.toFixed(0)} ms, ` +
      `max ${sorted[sorted.length - 1].toFixed(0)} ms; report ${result.bytes} bytes`,
  );
} finally {
  await driver.quit();
}
