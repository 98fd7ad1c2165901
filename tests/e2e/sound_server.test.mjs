// A recording while the real sound server falters (tests/suites/window_e2e.sh
// starts it with the null sink's tone): stopped for a moment several times,
// then killed a while before the stop. The data file keeps one row a second,
// and the session's record covers the outage at the stop.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  call,
  calibrateMonitor,
  closeWindow,
  csvLines,
  quitProgram,
  recordedSeconds,
  sleep,
  startMeasuringProgram,
  startRecording,
  stopRecording,
  suiteEnv,
  until,
  untilRecorded,
  untilReport,
} from './support.mjs';

const {
  TARVO_BIN: bin,
  TARVO_E2E_HOME: home,
  TARVO_PULSE_CONTROL: pulse,
  TARVO_PULSE_WORK: pulseWork,
} = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_E2E_SOUND', 'TARVO_PULSE_CONTROL', 'TARVO_PULSE_WORK');

const serverPid = () => Number(readFileSync(path.join(pulseWork, 'server.pid'), 'utf8'));

// The data file's rows as instants in whole seconds (local date and time).
const rowSeconds = (folder) =>
  csvLines(folder)
    .slice(3)
    .map((row) => {
      const [date, time] = row.split(',');
      return new Date(`${date}T${time}`).getTime() / 1000;
    });

const sessionData = (folder) => JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));

// What a person reads of the recording: never two rows in one second, every
// second without a row inside a recorded interruption, and rows plus
// interruptions as long as the recording.
function assertEverySecondOnce(folder) {
  const rows = rowSeconds(folder);
  const data = sessionData(folder);
  assert.equal(rows.length, data.data_point_count);
  let without = 0;
  for (let i = 1; i < rows.length; i++) {
    assert.ok(rows[i] - rows[i - 1] >= 1, `row ${i} repeats or goes back a second: ${csvLines(folder)[3 + i]}`);
    without += rows[i] - rows[i - 1] - 1;
  }
  // The span in the whole seconds the data file holds: from the start's second to the end's.
  const second = (stamp) => Math.floor(Date.parse(stamp) / 1000);
  const span = second(data.session.end_time) - second(data.session.start_time);
  assert.equal(rows.length + data.stream_invalid_seconds, span, `${rows.length} rows, ${JSON.stringify(data.session)}`);
  assert.ok(data.stream_invalid_seconds >= without, `${without} seconds without a row`);
  return { rows, data };
}

describe('a recording while the sound server falters', () => {
  let driver;
  let killed = false;
  calibrateMonitor(home);

  after(async () => {
    await quitProgram(driver);
    if (killed) execFileSync(pulse, ['start']); // as the other suites expect it
  });

  test('the sound server stopped for 0.7, 1.2, 1.8 and 2.5 s: one row a second, none repeated, none missing', async () => {
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Stalls');
    await untilRecorded(driver, 3, 20000);
    for (const stall of [700, 1200, 1800, 2500]) {
      process.kill(serverPid(), 'SIGSTOP');
      try {
        await sleep(stall); // the fault's length, not a wait for the program
      } finally {
        process.kill(serverPid(), 'SIGCONT');
      }
      await untilRecorded(driver, (await recordedSeconds(driver)) + 4, 30000);
    }
    const summary = await stopRecording(driver);
    await untilReport(summary.folder_path);
    const { rows, data } = assertEverySecondOnce(folder);
    assert.equal(data.stream_invalid_seconds, 0, 'every sample came, late but whole');
    assert.equal(rows.at(-1) - rows[0] + 1, rows.length, 'no second without a row');
    await closeWindow(driver, bin);
  });

  test('the sound server killed ten seconds before the stop: the recording ends at the stop, the outage an interruption', async () => {
    await quitProgram(driver); // a window the test before left open
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Outage');
    await untilRecorded(driver, 4, 20000);
    execFileSync(pulse, ['kill']);
    killed = true;
    const lostAt = Date.now();
    await until('the input to count as lost', async () => (await call(driver, 'get_stream_validity')).value === false, 15000);
    await sleep(Math.max(0, lostAt + 10000 - Date.now())); // the outage's length, not a wait for the program
    const askedToStop = Date.now();
    const summary = await stopRecording(driver);
    await untilReport(summary.folder_path);

    const { rows, data } = assertEverySecondOnce(folder);
    const end = Date.parse(data.session.end_time);
    assert.ok(end >= askedToStop - 1000 && end <= Date.now(), `ends at the stop: ${data.session.end_time}`);
    // The rows' times are whole seconds: the last one ended up to a second
    // later than read, so the seconds from its end to the stop lie between
    // afterLastRow - 1 and afterLastRow, and are counted to the nearest one.
    const afterLastRow = (end - (rows.at(-1) + 1) * 1000) / 1000;
    assert.ok(afterLastRow >= 9, `${afterLastRow} s after the last row`);
    assert.ok(
      data.stream_invalid_seconds >= afterLastRow - 1.5 && data.stream_invalid_seconds <= afterLastRow + 0.5,
      `${data.stream_invalid_seconds} s of interruption, ${afterLastRow} s after the last row`,
    );

    // The report reads the same.
    const report = await call(driver, 'get_session_pdf_data', { sessionFolder: folder });
    assert.equal(report.value.end_time, data.session.end_time);
    assert.equal(report.value.stream_invalid_seconds, data.stream_invalid_seconds);
    const text = execFileSync('pdftotext', ['-layout', path.join(folder, 'session_report.pdf'), '-'], { encoding: 'utf8' });
    assert.match(text, new RegExp(`Stream Interruptions: ${data.stream_invalid_seconds}s of invalid stream detected`));
    await closeWindow(driver, bin);
  });
});
