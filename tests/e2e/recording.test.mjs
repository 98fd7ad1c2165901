// A recording made by the whole program in its real window from the private
// sound server's null sink, which plays a 1 kHz tone at half of full scale
// (tests/suites/window_e2e.sh starts it). The test plays the page's part: it
// sends every "analysis" frame back through process_analysis.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { call, calibrateMonitor, device, openProgram, programPids, seen, startMeasuring, waitFor } from './support.mjs';

const bin = process.env.TARVO_BIN;
const home = process.env.TARVO_E2E_HOME;
const run = process.env.TARVO_E2E_RUN;
assert.ok(bin && home && run && process.env.TARVO_E2E_SOUND, 'start through tests/suites/window_e2e.sh');

const queueFile = path.join(home, '.config', 'tarvo', 'sync_queue.json');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Asks to close the window as its close button does; answers whether the program still runs.
async function closeRefused(driver, expectedPayload) {
  const before = (await seen(driver)).close.length;
  await Promise.race([call(driver, 'plugin:window|close').catch(() => {}), sleep(2000)]);
  if (expectedPayload === undefined) {
    await waitFor(() => programPids(bin, run).length === 0, 10000, 'the program to end');
    return false;
  }
  await waitFor(async () => (await seen(driver)).close.length > before, 10000, '"close-requested"');
  assert.deepEqual((await seen(driver)).close.slice(before), [expectedPayload]);
  return programPids(bin, run).length === 1;
}

const csvLines = (folder) => readFileSync(path.join(folder, 'session_data.csv'), 'utf8').split('\n').slice(0, -1);
const soxi = (file, flag) => execFileSync('soxi', [flag, file], { encoding: 'utf8' }).trim();
const queuedFolders = () => JSON.parse(readFileSync(queueFile, 'utf8')).map((e) => [e.session_folder, e.status]);

describe('recording in the program window', () => {
  let driver;
  calibrateMonitor(home);

  after(async () => {
    try {
      await driver?.quit();
    } catch {
      // the window is gone already
    }
  });

  test('a tone over the limit is recorded, stopped and handed to the report', async () => {
    driver = await openProgram(bin);
    await startMeasuring(driver);
    const rate = (await call(driver, 'get_device_info', { deviceName: device })).value.default_sample_rate;

    const started = await call(driver, 'start_recording', { name: 'E2E hall' });
    assert.equal(started.ok, true, JSON.stringify(started));
    const folder = started.value;
    assert.equal(path.dirname(folder), path.join(home, 'Documents', 'tarvo-sessions'));
    assert.equal(await closeRefused(driver, false), true, 'no close while recording');

    await sleep(15000);
    const stopped = await call(driver, 'stop_recording');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    const summary = stopped.value;
    assert.equal(summary.name, 'E2E hall');
    assert.equal(summary.folder_path, folder);
    assert.ok(summary.data_points >= 13 && summary.data_points <= 18, `${summary.data_points} seconds recorded`);
    assert.equal(await closeRefused(driver, true), true, 'no close before the report is saved');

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
    assert.deepEqual(clip.overflow_event_indices, data.overflow_events.map((_, i) => i));
    const file = path.join(folder, clip.filename);
    assert.equal(Number(soxi(file, '-r')), rate);
    assert.equal(Number(soxi(file, '-c')), clip.channels);
    assert.equal(soxi(file, '-e'), 'Floating Point PCM');
    assert.equal(Number(soxi(file, '-b')), 32);
    assert.equal(Number(soxi(file, '-s')) * clip.channels, clip.sample_count);
    const seconds = Number(soxi(file, '-D'));
    assert.ok(seconds >= 13 && seconds <= 22, `${seconds} s of clip`);
    assert.deepEqual(readdirSync(folder).filter((f) => f.startsWith('raw-')), []);

    assert.deepEqual((await seen(driver)).pdf, [folder]);
    assert.deepEqual((await seen(driver)).failed, []);
    assert.deepEqual(queuedFolders(), [[folder, 'pending']]);
    assert.deepEqual(await call(driver, 'mark_session_saved'), { ok: true, value: null });
  });

  test('a recording killed in its middle keeps what was flushed, and the next start records again', async () => {
    const started = await call(driver, 'start_recording', { name: 'Killed' });
    assert.equal(started.ok, true, JSON.stringify(started));
    const folder = started.value;
    // The data file is flushed by the first row at least 10 s after the start.
    await waitFor(() => csvLines(folder).length >= 3 + 10, 30000, 'the first flush of the data file');
    for (const pid of programPids(bin, run)) process.kill(pid, 'SIGKILL');
    await waitFor(() => programPids(bin, run).length === 0, 10000, 'the program to end');
    try {
      await driver.quit();
    } catch {
      // its program is gone
    }

    for (const row of csvLines(folder).slice(3)) assert.equal(row.split(',').length, 25, row);
    const raw = readdirSync(folder).filter((f) => f.startsWith('raw-overflow_') && f.endsWith('.wav'));
    assert.equal(raw.length, 1, `raw clip in ${readdirSync(folder)}`);
    assert.ok(statSync(path.join(folder, raw[0])).size > 68);
    assert.deepEqual(queuedFolders().map(([f]) => f).slice(-1), [folder]);

    driver = await openProgram(bin);
    await startMeasuring(driver);
    const again = await call(driver, 'start_recording', { name: 'Killed' });
    assert.equal(again.ok, true, JSON.stringify(again));
    assert.notEqual(again.value, folder);
    await sleep(3000);
    const stopped = await call(driver, 'stop_recording');
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
    assert.ok(existsSync(path.join(again.value, 'session_data.json')));
    assert.deepEqual(
      queuedFolders().map(([f]) => f).slice(-2),
      [folder, again.value],
    );
    assert.deepEqual(await call(driver, 'mark_session_saved'), { ok: true, value: null });
    assert.equal(await closeRefused(driver, undefined), false, 'the window closes once the report is saved');
  });
});
