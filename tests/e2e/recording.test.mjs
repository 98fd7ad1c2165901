// A recording made by the whole program in its real window from the private
// sound server's null sink, which plays a 1 kHz tone at half of full scale
// (tests/suites/window_e2e.sh starts it). The back end records every
// analysed second itself; the page's own quit and report roads run as they
// are.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import {
  askToClose,
  call,
  calibrateMonitor,
  closeWindow,
  csvLines,
  device,
  killProgram,
  programPids,
  queue,
  quitProgram,
  seen,
  sessionsDir,
  startMeasuringProgram,
  startRecording,
  stopRecording,
  suiteEnv,
  until,
  untilProgramEnds,
  untilRecorded,
  untilReport,
  untilRows,
} from './support.mjs';

const { TARVO_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_E2E_SOUND');

// Asks to close the window as its close button does and waits for the back
// end's refusal; answers its payload (whether results are unsaved).
async function refusedClose(driver) {
  const before = (await seen(driver)).close.length;
  await askToClose(driver);
  await until('"close-requested"', async () => (await seen(driver)).close.length > before);
  return (await seen(driver)).close[before];
}

// Stops the recording and at once asks to close the window, in one go of the
// page: the page's own report road marks the session saved only 500 ms after
// "generate-pdf", so the close meets the unsaved session. Answers the summary
// and what the page had seen by the refusal.
async function stopThenClose(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__TARVO_IPC__;
    const seen = window.__e2e;
    const refusals = seen.close.length;
    ipc.invoke('stop_recording').then(
      (summary) => {
        ipc.invoke('plugin:window|close').catch(() => {});
        const poll = setInterval(() => {
          if (seen.close.length === refusals) return;
          clearInterval(poll);
          done({ ok: true, summary, close: seen.close.slice(refusals), pdf: seen.pdf.slice() });
        }, 1);
      },
      (error) => done({ ok: false, error }));`);
}

const soxi = (file, flag) => execFileSync('soxi', [flag, file], { encoding: 'utf8' }).trim();
const queuedFolders = () => queue(home).map((e) => [e.session_folder, e.status]);

describe('recording in the program window', () => {
  let driver;
  calibrateMonitor(home);

  // The window is gone already when the last test passed.
  after(() => quitProgram(driver));

  test('a tone over the limit is recorded, stopped and handed to the report', async () => {
    driver = await startMeasuringProgram(bin);
    const rate = (await call(driver, 'get_device_info', { deviceName: device })).value.default_sample_rate;

    const folder = await startRecording(driver, 'E2E hall');
    assert.equal(path.dirname(folder), sessionsDir(home));
    assert.equal(await refusedClose(driver), false, 'no close while recording');
    assert.equal(programPids(bin).length, 1);

    await untilRecorded(driver, 15);
    const stopped = await stopThenClose(driver);
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.deepEqual(stopped.close, [true], 'no close before the report is saved');
    assert.deepEqual(stopped.pdf, [folder], '"generate-pdf" with the session folder');
    // The page marks the session saved once its report road is done, and
    // then closes the window itself.
    await untilProgramEnds(bin, 'the window to close after the report');
    await quitProgram(driver);

    const summary = stopped.summary;
    assert.equal(summary.name, 'E2E hall');
    assert.equal(summary.folder_path, folder);
    assert.ok(summary.data_points >= 13 && summary.data_points <= 18, `${summary.data_points} seconds recorded`);

    // One row per recorded second under the venue, room and header lines.
    const lines = csvLines(folder);
    assert.equal(lines[2].split(',')[0], 'date');
    assert.equal(lines.length, 3 + summary.data_points);
    for (const row of lines.slice(3)) assert.equal(row.split(',').length, 25, row);
    assert.ok(Number(lines[3].split(',')[10]) > 102, `dB(A) of the first row: ${lines[3]}`);

    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.equal(data.data_point_count, summary.data_points);
    assert.equal(data.session.name, 'E2E hall');
    assert.equal(data.session.end_time, summary.end_time);
    assert.ok(data.overflow_events.some((e) => e.overflow_type === 'db_a'));
    assert.equal(data.calibration_factor, Math.sqrt(10 ** 11 / 0.125));

    // The tone never stops: one clip from the first frame to the stop.
    assert.equal(data.wav_files.length, 1);
    const clip = data.wav_files[0];
    assert.deepEqual(
      clip.overflow_event_indices,
      data.overflow_events.map((_, i) => i),
    );
    const file = path.join(folder, clip.filename);
    assert.equal(Number(soxi(file, '-r')), rate);
    assert.equal(Number(soxi(file, '-c')), clip.channels);
    assert.equal(soxi(file, '-e'), 'Floating Point PCM');
    assert.equal(Number(soxi(file, '-b')), 32);
    assert.equal(Number(soxi(file, '-s')) * clip.channels, clip.sample_count);
    const seconds = Number(soxi(file, '-D'));
    assert.ok(seconds >= 13 && seconds <= 22, `${seconds} s of clip`);
    assert.deepEqual(
      readdirSync(folder).filter((f) => f.startsWith('raw-')),
      [],
    );

    assert.deepEqual(queuedFolders(), [[folder, 'pending']]);
  });

  test('a recording killed in its middle keeps what was flushed, and the next start records again', async () => {
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Killed');
    // The data file is flushed by the first row at least 10 s after the start.
    await untilRows(folder, 10, 30000);
    await killProgram(driver, bin);

    for (const row of csvLines(folder).slice(3)) assert.equal(row.split(',').length, 25, row);
    const raw = readdirSync(folder).filter((f) => f.startsWith('raw-overflow_') && f.endsWith('.wav'));
    assert.equal(raw.length, 1, `raw clip in ${readdirSync(folder)}`);
    assert.ok(statSync(path.join(folder, raw[0])).size > 68);
    assert.deepEqual(
      queuedFolders()
        .map(([f]) => f)
        .slice(-1),
      [folder],
    );

    driver = await startMeasuringProgram(bin);
    const again = await startRecording(driver, 'Killed');
    assert.notEqual(again, folder);
    await untilRecorded(driver, 3);
    await stopRecording(driver);
    assert.ok(existsSync(path.join(again, 'session_data.json')));
    // Closed once the page's report is saved.
    await untilReport(again);
    await closeWindow(driver, bin);
    assert.deepEqual(
      queuedFolders()
        .map(([f]) => f)
        .slice(-2),
      [folder, again],
    );
  });
});
