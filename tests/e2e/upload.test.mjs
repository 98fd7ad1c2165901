// The upload by the whole program: a recording made in the real window from
// the private sound server, its report handed back as the page does, and the
// session packaged, signed and uploaded to the run's own HTTPS server
// (tests/e2e/server). The program is the test build, whose uploads go to that
// server. The page draws and saves the report itself, which hands the
// session to the upload. Killed in the middle of an upload, the next start
// uploads the session again into the same server session. A request whose
// reply is lost with its connection is never sent a second time.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  calibrateMonitor,
  killProgram,
  queue,
  queueFile,
  quitProgram,
  seen,
  serverState,
  startMeasuring,
  startMeasuringProgram,
  startProgram,
  startRecording,
  stopRecording,
  suiteEnv,
  until,
  untilRecorded,
  untilReport,
  uploadServer,
} from './support.mjs';

const { TARVO_TEST_BUILD_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv(
  'TARVO_TEST_BUILD_BIN',
  'TARVO_E2E_HOME',
  'TARVO_TEST_UPLOAD_URL',
  'TARVO_TEST_UPLOAD_CA',
);

// Records a few seconds and waits for the page to save the session's report.
async function recordAndSaveReport(driver, name) {
  const folder = await startRecording(driver, name);
  await untilRecorded(driver, 4);
  await stopRecording(driver);
  await until('"generate-pdf"', async () => (await seen(driver)).pdf.includes(folder));
  await untilReport(folder);
  return folder;
}

const untilGone = (folder) => until('the queue entry to go', () => queue(home).every((e) => e.session_folder !== folder));

describe('upload by the whole program', () => {
  let driver;
  calibrateMonitor(home);
  // Sessions of earlier tests in this home were recorded without a credential.
  mkdirSync(path.dirname(queueFile(home)), { recursive: true });
  writeFileSync(queueFile(home), '[]');

  after(() => quitProgram(driver));

  test('a saved report is packaged, signed, uploaded and leaves the queue', async () => {
    driver = await startMeasuringProgram(bin, { licenseKey: 'E2E-LICENSE' });

    const folder = await recordAndSaveReport(driver, 'Uploaded');
    await until('the finalize', async () => (await serverState()).finalized.includes('srv-1'), 30000);
    await untilGone(folder);

    const requests = (await serverState()).requests.filter((r) => r.includes('/api/sessions'));
    assert.deepEqual(requests, [
      'POST /api/sessions',
      'POST /api/sessions/srv-1/metadata',
      'POST /api/sessions/srv-1/pdf',
      'POST /api/sessions/srv-1/wav',
      'POST /api/sessions/srv-1/csv',
      'POST /api/sessions/srv-1/finalize',
    ]);
    assert.equal(readFileSync(path.join(folder, 'session_report.pdf')).subarray(0, 5).toString(), '%PDF-');
    for (const file of ['session_data.json', 'session_data.csv', 'session_report.pdf', 'session.zip']) {
      assert.equal(statSync(path.join(folder, file)).mode & 0o222, 0, `${file} read-only`);
    }
  });

  test('an upload killed midway is uploaded again at the next start, into the same server session', async () => {
    await uploadServer('POST', '/test/stall/pdf');
    const folder = await recordAndSaveReport(driver, 'Killed upload');
    await until('the report upload to begin', async () => (await serverState()).requests.includes('POST /api/sessions/srv-2/pdf'), 30000);
    await killProgram(driver, bin);
    const entry = queue(home).find((e) => e.session_folder === folder);
    assert.equal(entry.status, 'pending');
    assert.equal(entry.server_session_id, 'srv-2');
    assert.match(entry.hmac, /^[0-9a-f]{64}$/);
    await uploadServer('POST', '/test/stall/');

    // The start-up retry finds the pending entry: no new server session.
    driver = await startProgram(bin);
    await until('the retried finalize', async () => (await serverState()).finalized.includes('srv-2'), 30000);
    await untilGone(folder);
    const state = await serverState();
    assert.equal(state.created, 2);
    assert.deepEqual(state.finalized, ['srv-1', 'srv-2']);
    assert.ok(state.requests.includes('GET /api/sessions/srv-2/status'));
  });

  test('a create that the server read but never answered is not sent again: the entry ends failed', async () => {
    const creates = (state) => state.requests.filter((r) => r === 'POST /api/sessions').length;
    await startMeasuring(driver); // in the program started again above
    const before = await serverState();
    await uploadServer('POST', '/test/drop/api/sessions');
    const folder = await recordAndSaveReport(driver, 'Lost reply');
    const entry = () => queue(home).find((e) => e.session_folder === folder);
    await until('the entry to fail', () => entry()?.status === 'failed', 30000);
    const state = await serverState();
    assert.equal(creates(state), creates(before) + 1, 'the create went out once');
    assert.equal(state.created, before.created);
    assert.deepEqual(state.finalized, before.finalized);
    assert.equal(entry().server_session_id, null);
  });
});
