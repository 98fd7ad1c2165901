// A recording killed with SIGKILL in the middle, as a crash or a power cut
// ends it, by the whole program with the real sound server: the clip being
// written plays for what it holds even before anything repairs it, and the
// next start completes the session (clip finished, session_data.json
// written), tells the person in the window, saves the report and uploads the
// session to the run's own HTTPS server. The program is the test build,
// whose uploads go to that server.
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  call,
  calibrateMonitor,
  killProgram,
  queue,
  queueFile,
  quitProgram,
  rowsOnDisk,
  saveScreenshot,
  serverState,
  startMeasuringProgram,
  startProgram,
  startRecording,
  suiteEnv,
  until,
  untilRecorded,
  untilReport,
  untilRows,
} from './support.mjs';

const { TARVO_TEST_BUILD_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv(
  'TARVO_TEST_BUILD_BIN',
  'TARVO_E2E_HOME',
  'TARVO_SCREENSHOT_DIR',
  'TARVO_TEST_UPLOAD_URL',
);

// What a clip file's header states and what the file holds.
function clipLengths(file) {
  const bytes = readFileSync(file);
  return {
    riff: bytes.readUInt32LE(4),
    data: bytes.readUInt32LE(64),
    held: bytes.length - 68,
    byteRate: bytes.readUInt32LE(28),
  };
}

const clipsIn = (folder, prefix) => readdirSync(folder).filter((f) => f.startsWith(prefix) && f.endsWith('.wav'));

describe('a recording killed midway', () => {
  let driver;
  calibrateMonitor(home);
  mkdirSync(path.dirname(queueFile(home)), { recursive: true });
  writeFileSync(queueFile(home), '[]');

  // Each test starts its own program: one left by a failure would refuse the next.
  afterEach(() => quitProgram(driver));

  test('is completed, reported and uploaded at the next start', async () => {
    driver = await startMeasuringProgram(bin, { licenseKey: 'E2E-LICENSE' });

    // The tone is over the limits throughout: one clip, open until the kill.
    const folder = await startRecording(driver, 'Killed night');
    // Killed once the data file's first flush (10 s in) has reached the disk.
    await untilRows(folder, 10);
    await killProgram(driver, bin);

    // What the kill left: a raw clip whose header states all but its last
    // two seconds at most, no session data, a pending queue entry.
    const [raw] = clipsIn(folder, 'raw-overflow_');
    assert.ok(raw, `a raw clip in ${readdirSync(folder)}`);
    const left = clipLengths(path.join(folder, raw));
    assert.ok(left.data > 0 && left.data <= left.held, JSON.stringify(left));
    assert.ok(left.held - left.data <= 2 * left.byteRate + 8192, JSON.stringify(left));
    assert.equal(left.riff, left.data + 60);
    assert.equal(existsSync(path.join(folder, 'session_data.json')), false);
    assert.equal(queue(home).find((e) => e.session_folder === folder)?.status, 'pending');
    const rows = rowsOnDisk(folder);
    assert.ok(rows >= 10, `${rows} rows on disk`);
    const finalizedBefore = (await serverState()).finalized.length;

    driver = await startProgram(bin);
    // The notice while the report is saved, or the one replacing it once it
    // is: a fast machine saves the report before the input has connected.
    const notices = [
      `An interrupted recording was recovered: ${folder}. Its report is being saved.`,
      `An interrupted recording was recovered; its report is saved: ${folder}/session_report.pdf. What was heard after `,
    ];
    // Shown and come to rest, over the loaded view with its input connected.
    await until(
      'the recovery notice over the loaded view',
      () =>
        driver.executeScript(
          `const toast = [...document.querySelectorAll('[role=alert]')].find((t) => arguments[0].some((n) => t.querySelector('.message')?.textContent.startsWith(n)));
           const microphone = document.querySelector('[role=status][aria-label^="Microphone"]')?.getAttribute('aria-label');
           return toast !== undefined && toast.getAnimations().length === 0 && microphone === 'Microphone connected';`,
          notices,
        ),
      30000,
    );
    await saveScreenshot(driver, 'crash-recovered.png');

    // The clip is finished under its own name and plays for its length.
    assert.deepEqual(clipsIn(folder, 'raw-'), []);
    const finished = raw.slice('raw-'.length);
    const clip = clipLengths(path.join(folder, finished));
    assert.equal(clip.data, clip.held);
    assert.equal(clip.riff, clip.held + 60);
    assert.ok(clip.held >= left.held - (left.held % 8), `${clip.held} of ${left.held} bytes`);
    assert.ok(clip.data / clip.byteRate >= 8, `${clip.data / clip.byteRate} s of audio`);

    // The report's data reads as for any stopped recording.
    const report = await call(driver, 'get_session_pdf_data', { sessionFolder: folder });
    assert.equal(report.ok, true, JSON.stringify(report));
    assert.equal(report.value.name, 'Killed night');
    assert.equal(report.value.data_points, rows);
    assert.equal(report.value.duration_secs, rows);
    assert.deepEqual(
      report.value.wav_files.map((w) => [w.filename, w.sample_count * 4]),
      [[finished, clip.data]],
    );
    assert.ok(report.value.overflow_events.some((e) => e.overflow_type === 'db_a' && e.end_timestamp === report.value.end_time));
    assert.ok(report.value.statistics.max_db_a > 102, JSON.stringify(report.value.statistics));

    // The page saves the report, which hands the session to the upload.
    await untilReport(folder);
    await until('the finalize', async () => (await serverState()).finalized.length === finalizedBefore + 1, 30000);
    await until('the queue entry to go', () => queue(home).every((e) => e.session_folder !== folder));
    for (const file of ['session_data.json', 'session_data.csv', 'session_report.pdf', 'session.zip']) {
      assert.equal(statSync(path.join(folder, file)).mode & 0o222, 0, `${file} read-only`);
    }
    await quitProgram(driver);
  });

  test('killed in its first seconds keeps every row processed before the kill', async () => {
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Killed early');
    // Six seconds processed: 6 to 7 s into the recording.
    await untilRecorded(driver, 6);
    await killProgram(driver, bin);
    const rows = rowsOnDisk(folder);
    assert.ok(rows >= 5, `${rows} rows on disk after a kill 6 s in`);

    driver = await startProgram(bin);
    const dataFile = path.join(folder, 'session_data.json');
    await until('the completion of the killed recording', () => existsSync(dataFile), 30000);
    const data = JSON.parse(readFileSync(dataFile, 'utf8'));
    assert.equal(data.data_point_count, rows);
    assert.equal(data.session.duration_secs, rows);
    assert.equal(data.stream_invalid_seconds, 0);
    await untilReport(folder);
  });
});
