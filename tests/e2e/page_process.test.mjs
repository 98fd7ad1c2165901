// The page's web process ended (kill -9, as a graphics driver or memory
// pressure ends it) and then stopped for 10 s (SIGSTOP, as a swamped machine
// may hold it) in the middle of a recording, by the whole program with the
// real sound server (tests/suites/window_e2e.sh starts the null sink's tone).
// The back end records every second by itself: the data file keeps a row for
// each second, one second after the other; the window loads the page again,
// and the page shows the running recording without touching the input.
// The driver's session ends with the page's process, so the test goes on
// through a second driver attached to the running program.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  attachAfterPageLoss,
  calibrateMonitor,
  closeWindow,
  csvLines,
  programOutput,
  quitProgram,
  recordedSeconds,
  saveScreenshot,
  sleep,
  startMeasuringProgram,
  startRecording,
  stopRecording,
  suiteEnv,
  until,
  untilRecorded,
  untilReport,
  webProcesses,
} from './support.mjs';

const { TARVO_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_SCREENSHOT_DIR', 'TARVO_E2E_SOUND');

function onePageProcess() {
  const found = webProcesses(bin);
  assert.equal(found.length, 1, `one web process of the program: ${found}`);
  return found[0];
}

// What the page shows of the session, and whether it is the document the test marked.
const pageView = (driver) =>
  driver.executeScript(`
    const stop = document.querySelector('button[aria-label="Stop recording"]');
    return {
      marked: window.__e2eMarked === true,
      name: document.querySelector('h2.name')?.textContent.trim() ?? null,
      stoppable: !!stop && !stop.disabled,
    };`);

// Local "YYYY-MM-DD" and "HH:MM:SS" of a data row as milliseconds since the epoch.
const rowTime = (row) => {
  const [date, time] = row.split(',');
  return new Date(`${date}T${time}`).getTime();
};

describe('the page process lost during a recording', () => {
  let driver;
  let attached;
  calibrateMonitor(home);

  after(async () => {
    await quitProgram(driver);
    attached?.driverProcess.kill();
  });

  test('every second is recorded, and the page comes back showing the recording', async (t) => {
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Night shift');
    await untilRecorded(driver, 3);

    // The web process killed: a new document is loaded and shows the recording.
    await driver.executeScript('window.__e2eMarked = true');
    const killed = onePageProcess();
    const killedAt = Date.now();
    const since = performance.now();
    process.kill(killed, 'SIGKILL');
    // The first driver's session ends with the page; another is attached once it has.
    attached = await attachAfterPageLoss(driver, bin);
    driver = attached.session;
    let view;
    await until(
      'the page loaded again, showing the recording',
      async () => {
        view = await pageView(driver);
        return !view.marked && view.name === 'Night shift' && view.stoppable;
      },
      30000,
    ).catch((error) => assert.fail(`${error.message}; last seen ${JSON.stringify(view)}`));
    // An upper bound: it includes the second driver's start.
    const backMs = Math.round(performance.now() - since);
    t.diagnostic(`the page showed the recording again at most ${backMs} ms after its process was killed`);
    assert.match(programOutput(), /the page's web process ended \(it crashed\); loading the page again/);
    const reloaded = onePageProcess();
    assert.notEqual(reloaded, killed);
    await saveScreenshot(driver, 'page-process-reloaded.png');

    // The new web process stopped for 10 s, the fault's own length, then let go.
    await untilRecorded(driver, 10);
    const stoppedAt = Date.now();
    process.kill(reloaded, 'SIGSTOP');
    try {
      await sleep(10000);
    } finally {
      process.kill(reloaded, 'SIGCONT');
    }
    const resumedAt = Date.now();
    assert.equal((await pageView(driver)).name, 'Night shift');
    const recorded = await untilRecorded(driver, (await recordedSeconds(driver)) + 5);
    const summary = await stopRecording(driver);
    await untilReport(folder);
    await closeWindow(driver, bin);

    // A row for every second, each one second after the one before, from
    // before the kill to after the stopped page went on.
    const rows = csvLines(folder).slice(3);
    assert.equal(rows.length, summary.data_points);
    assert.ok(summary.data_points >= recorded, `${summary.data_points} rows, ${recorded} seconds seen recorded`);
    const times = rows.map(rowTime);
    const steps = times.slice(1).map((time, i) => time - times[i]);
    const uneven = steps.map((step, i) => [i + 1, step]).filter(([, step]) => step !== 1000);
    assert.deepEqual(uneven, [], 'rows one second apart (row, ms since the row before)');
    assert.ok(times[0] < killedAt - 1000, `the rows begin before the kill: ${rows[0]}`);
    assert.ok(times.at(-1) > resumedAt, `the rows go on after the stopped page: ${rows.at(-1)}`);
    assert.ok(stoppedAt > killedAt);

    // The input itself was never lost: nothing in the record says otherwise.
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.equal(data.data_point_count, rows.length);
    assert.equal(data.stream_invalid_seconds, 0);
    const start = Date.parse(data.session.start_time);
    assert.deepEqual(
      data.stream_validity_events.filter((e) => Date.parse(e.timestamp) >= start && !e.valid),
      [],
      'no loss of the input recorded',
    );
  });
});
