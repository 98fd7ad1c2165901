// The session folders on a small file system that is full at the worst
// moments, by the whole program with the real sound server: at a start, at a
// stop (no room for session_data.json, or room for it but not for the
// report), and after a kill (less room than the clip the kill left). The
// window says what happened, nothing damaged is kept or uploaded, and once
// space is back the next start completes the session, makes its report whole
// and uploads it to the run's own HTTPS server. The program is the test
// build, whose uploads go to that server. Mounting needs root.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  calibrateMonitor,
  call,
  closeWindow,
  fillUp,
  killProgram,
  pageControls,
  queue,
  queueFile,
  quitProgram,
  saveScreenshot,
  serverState,
  sessionsDir as sessionsIn,
  sleep,
  startMeasuringProgram,
  startProgram,
  startRecording,
  suiteEnv,
  toasts,
  toastWith,
  until,
  untilProgramEnds,
  untilRecorded,
  untilRows,
} from './support.mjs';

const { TARVO_TEST_BUILD_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv(
  'TARVO_TEST_BUILD_BIN',
  'TARVO_E2E_HOME',
  'TARVO_SCREENSHOT_DIR',
  'TARVO_TEST_UPLOAD_URL',
);

const sessionsDir = sessionsIn(home);
const root = process.getuid?.() === 0;

const wholePdf = (file) => {
  const bytes = readFileSync(file);
  return bytes.subarray(0, 5).toString() === '%PDF-' && bytes.toString('latin1').trimEnd().endsWith('%%EOF');
};
const leftovers = (folder) => readdirSync(folder).filter((f) => f.includes('.tmp-') || f.endsWith('.undo'));
const untilGone = (folder) => until('the queue entry to go', () => queue(home).every((e) => e.session_folder !== folder), 60000);

// The next start completes (or reports) the session and uploads it, its report whole.
async function untilUploadedWhole(folder, finalizedBefore) {
  const report = path.join(folder, 'session_report.pdf');
  await until('the report made again', () => existsSync(report), 60000);
  assert.ok(wholePdf(report), 'the report is a whole PDF');
  await until('the finalize', async () => (await serverState()).finalized.length === finalizedBefore + 1, 60000);
  await untilGone(folder);
  assert.ok(wholePdf(report), 'the report uploaded is a whole PDF');
  assert.equal(statSync(report).mode & 0o222, 0, 'the report is marked read-only once packaged');
}

describe('a full disk', { skip: !root && 'mounting a small file system needs root' }, () => {
  let driver;
  const { openDialogs, escape, topBar } = pageControls(() => driver);
  const filler = path.join(sessionsDir, 'filler');
  // The start-up may have opened the input device dialog before capture ran.
  const press = async (label) => {
    while ((await openDialogs()).length > 0) await escape();
    await topBar(label);
  };

  before(() => {
    mkdirSync(path.dirname(queueFile(home)), { recursive: true });
    writeFileSync(queueFile(home), '[]');
    mkdirSync(sessionsDir, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tarvo-e2e-full-disk', sessionsDir]);
  });

  after(async () => {
    await quitProgram(driver);
    await untilProgramEnds(bin).catch(() => {});
    execFileSync('umount', [sessionsDir]);
  });

  // The tone reads 70 dB, under every limit: no clip.
  test('at a start: the window says why and no folder is left for a later start to complete', async (t) => {
    t.after(() => rmSync(filler, { force: true }));
    calibrateMonitor(home, 70);
    driver = await startMeasuringProgram(bin, { licenseKey: 'E2E-LICENSE' });
    fillUp(filler);
    await press('Start recording');
    await toastWith(driver, ['Failed to write CSV metadata: No space left on device']);
    await saveScreenshot(driver, 'full-disk-start.png');
    assert.equal((await call(driver, 'is_recording_active')).value, false);
    assert.deepEqual(readdirSync(sessionsDir), ['filler']);
    assert.deepEqual(queue(home), []);
  });

  test('at a stop with no room for session_data.json: the window says the disk is full; the next start completes and uploads it', async (t) => {
    t.after(() => rmSync(filler, { force: true }));
    await press('Start recording');
    await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
    const folder = (await call(driver, 'get_active_session_info')).value.folder_path;
    await untilRows(folder, 3);
    fillUp(filler);
    await press('Stop recording');
    const told = await toastWith(driver, ['The disk is full:', `${folder}/session_data.json" could not be written`]);
    assert.match(told, /Free space on that disk: the next start completes the session from them and makes its report/);
    await saveScreenshot(driver, 'full-disk-stop.png');
    // No report is asked for: it could only fail on the missing file.
    await sleep(3000);
    assert.ok(!(await toasts(driver)).some((t) => t.includes('session_data.json: No such file')), JSON.stringify(await toasts(driver)));
    assert.equal(existsSync(path.join(folder, 'session_data.json')), false);
    assert.deepEqual(leftovers(folder), []);
    // Nothing is being saved: the window closes.
    await closeWindow(driver, bin);

    rmSync(filler);
    const finalizedBefore = (await serverState()).finalized.length;
    driver = await startProgram(bin);
    // Told as the stopped recording it is: nothing was cut off by an interruption.
    await toastWith(driver, ['A recording whose session data could not be written when it was stopped was completed', folder], 60000);
    await toastWith(driver, ['Every second its data file took is in the report: nothing was cut off', folder], 60000);
    assert.ok(!(await toasts(driver)).some((t) => t.includes('could not be recovered')), JSON.stringify(await toasts(driver)));
    await untilUploadedWhole(folder, finalizedBefore);
    assert.ok(existsSync(path.join(folder, 'session_data.json')));
  });

  test('at a stop with room for session_data.json but not for the report: no report is kept; the next start makes it whole and uploads it', async (t) => {
    t.after(() => rmSync(filler, { force: true }));
    await quitProgram(driver);
    driver = await startMeasuringProgram(bin);
    await press('Start recording');
    await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
    const folder = (await call(driver, 'get_active_session_info')).value.folder_path;
    await untilRows(folder, 3);
    // Room for session_data.json and a few rows, not for a report.
    fillUp(filler, 16 * 1024);
    await press('Stop recording');
    await toastWith(driver, ['The session report could not be saved: Failed to save PDF: No space left on device', folder]);
    await saveScreenshot(driver, 'full-disk-report.png');
    assert.ok(existsSync(path.join(folder, 'session_data.json')));
    assert.equal(existsSync(path.join(folder, 'session_report.pdf')), false, 'no report cut short is left');
    assert.deepEqual(leftovers(folder), []);
    assert.equal(queue(home).find((e) => e.session_folder === folder)?.status, 'pending');
    await closeWindow(driver, bin);

    rmSync(filler);
    const finalizedBefore = (await serverState()).finalized.length;
    driver = await startProgram(bin);
    await toastWith(driver, ['The report of an interrupted session', folder], 60000);
    await untilUploadedWhole(folder, finalizedBefore);
  });

  // The tone reads 110 dB: one clip, open until the kill.
  test('after a kill, with less room than its clip: the next start completes the session', async (t) => {
    t.after(() => rmSync(filler, { force: true }));
    calibrateMonitor(home, 110);
    await quitProgram(driver);
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Killed on a full disk');
    await untilRecorded(driver, 14);
    await killProgram(driver, bin);
    const [raw] = readdirSync(folder).filter((f) => f.startsWith('raw-overflow_'));
    assert.ok(raw, `a raw clip in ${readdirSync(folder)}`);
    const clipBytes = statSync(path.join(folder, raw)).size;
    // Less room than the clip, more than the completion takes beside it
    // (2 MiB) and its session data and report.
    const room = 3 * 1024 * 1024;
    assert.ok(clipBytes > room + 1024 * 1024, `${clipBytes} bytes of clip`);
    fillUp(filler, room);

    driver = await startProgram(bin);
    await toastWith(driver, ['An interrupted recording was recovered', folder], 60000);
    await saveScreenshot(driver, 'full-disk-recovered.png');
    const finished = raw.slice('raw-'.length);
    assert.deepEqual(
      readdirSync(folder).filter((f) => f.endsWith('.wav')),
      [finished],
    );
    assert.equal(statSync(path.join(folder, finished)).size, clipBytes - ((clipBytes - 68) % 8));
    assert.deepEqual(leftovers(folder), []);
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.deepEqual(
      data.wav_files.map((w) => w.filename),
      [finished],
    );
  });
});
