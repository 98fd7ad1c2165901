// A recording meeting the faults of a long night, in the real window with
// real sound (tests/suites/window_e2e.sh starts the null sink's tone): its
// session folder removed, and its output folder on a small file system that
// fills up. The person is told in the window within seconds, the data file
// keeps whole rows only, and the recording goes on. And the sound server
// killed: no meter shows a level while it is away and the person is told so
// until it is back; under a loud tone the outage ends what was over, and
// belongs to the recording it happened in only.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  calibrateMonitor,
  call,
  closeWindow,
  csvLines,
  csvText,
  fillUp,
  pageControls,
  quitProgram,
  recordedSeconds,
  rowsOnDisk,
  saveScreenshot,
  sessionsDir as sessionsIn,
  startMeasuringProgram,
  sleep,
  startRecording,
  stopRecording,
  suiteEnv,
  toasts,
  toastWith,
  until,
  untilRecorded,
  untilReport,
  untilProgramEnds,
  untilRows,
} from './support.mjs';

const {
  TARVO_BIN: bin,
  TARVO_E2E_HOME: home,
  TARVO_PULSE_CONTROL: pulse,
} = suiteEnv('TARVO_BIN', 'TARVO_E2E_HOME', 'TARVO_SCREENSHOT_DIR', 'TARVO_E2E_SOUND', 'TARVO_PULSE_CONTROL');

const sessionsDir = sessionsIn(home);

// The meters' numbers by title.
const meters = (driver) =>
  driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('.meter-card')].map((card) =>
    [card.querySelector('header')?.textContent.trim().replace(/ \\(.*/s, ''), card.querySelector('.number')?.textContent ?? null]))`);

// Every data row whole, and the file ends with a line feed.
function assertWholeRows(folder) {
  const text = csvText(folder);
  assert.equal(text.at(-1), '\n', 'the data file ends with a whole line');
  const lines = text.split('\n').slice(0, -1);
  assert.equal(lines[2].split(',')[0], 'date');
  for (const row of lines.slice(3)) assert.equal(row.split(',').length, 25, row);
  return lines.length - 3;
}

// Stops, waits for the page's report and for the window to close itself.
async function stopAndClose(driver) {
  const stopped = await stopRecording(driver);
  await untilReport(stopped.folder_path);
  await closeWindow(driver, bin);
  return stopped;
}

describe('a recording under faults', () => {
  let driver;
  let mounted = false;
  calibrateMonitor(home);

  after(async () => {
    await quitProgram(driver);
    // The program holds files on the small file system until it has ended.
    await untilProgramEnds(bin).catch(() => {});
    if (mounted) execFileSync('umount', [sessionsDir]);
  });

  test('the session folder removed mid-recording is told and the recording goes on in it', async () => {
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Removed');
    await untilRecorded(driver, 3);
    rmSync(folder, { recursive: true });
    await toastWith(driver, ['was deleted or moved', folder]);
    await saveScreenshot(driver, 'e2e-folder-removed.png');
    assert.ok(existsSync(path.join(folder, 'session_data.csv')), 'a new data file in the folder made again');

    await untilRows(folder, 10);
    const summary = await stopAndClose(driver);
    assert.equal(summary.folder_path, folder);
    const rows = assertWholeRows(folder);
    assert.ok(rows >= 10, `${rows} rows after the folder was made again`);
    // The data points are the rows kept; the rows that went with the folder
    // are said, and counted once: as seconds not heard.
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.equal(data.data_point_count, rows);
    assert.equal(summary.data_points, rows);
    assert.equal(data.session.duration_secs, rows);
    const lostText = summary.not_kept.find((t) => t.includes('session_data.csv'));
    const lost = lostText ? Number.parseInt(lostText, 10) : 0;
    assert.ok(lost >= 3, JSON.stringify(summary.not_kept));
    assert.ok(data.stream_invalid_seconds >= lost, `${data.stream_invalid_seconds} seconds not heard, ${lost} rows lost`);
    // The clip removed with the folder is named; the tone goes on in a new clip.
    assert.ok(
      summary.not_kept.some((t) => t.includes('overflow_')),
      JSON.stringify(summary.not_kept),
    );
    assert.equal(data.wav_files.length, 1);
    assert.ok(existsSync(path.join(folder, data.wav_files[0].filename)));
  });

  test('a small file system filling up is told, keeps whole rows and records on once space is back', async (t) => {
    if (process.getuid?.() !== 0) {
      t.skip('mounting a small file system needs root');
      return;
    }
    mkdirSync(sessionsDir, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tarvo-e2e-full', sessionsDir]);
    mounted = true;
    // Most of the space taken by another file, freed later.
    const filler = path.join(sessionsDir, 'filler');
    writeFileSync(filler, Buffer.alloc(2.5 * 1024 * 1024));

    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Full');
    // The tone is over the limit: its clip fills the disk within seconds.
    const free = () => statfsSync(sessionsDir).bavail * statfsSync(sessionsDir).bsize;
    await until('the file system to fill', () => free() < 64 * 1024, 30000);
    await toastWith(driver, [folder, 'No space left on device', 'Its seconds are not being recorded', 'free space on that disk']);
    await saveScreenshot(driver, 'e2e-disk-full.png');

    // Seconds on the full disk, then space comes back.
    const secondsAtFull = await recordedSeconds(driver);
    await untilRecorded(driver, secondsAtFull + 11, 40000);
    const rowsWhileFull = rowsOnDisk(folder);
    rmSync(filler);
    // Rows written once space is back.
    await untilRows(folder, rowsWhileFull + 10, 60000);
    const summary = await stopAndClose(driver);
    const rows = assertWholeRows(folder);
    const lostText = summary.not_kept.find((t) => t.includes('session_data.csv'));
    const lost = lostText ? Number.parseInt(lostText, 10) : 0;
    assert.equal(summary.data_points, rows, JSON.stringify(summary.not_kept));
    assert.ok(rows >= rowsWhileFull + 10, `${rows} rows, recorded on after space came back`);
    assert.ok(
      summary.not_kept.some((t) => t.includes('overflow_')),
      `the clip is named: ${JSON.stringify(summary.not_kept)}`,
    );
    // Rows lost (if the data file's last page could not take them) lie
    // between rows kept: seconds not heard.
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.equal(data.data_point_count, rows);
    assert.ok(data.stream_invalid_seconds >= lost, `${data.stream_invalid_seconds} seconds not heard, ${lost} rows lost`);
  });

  test('a disk filling under a quiet recording is told within 5 s of the first second not written', async (t) => {
    if (process.getuid?.() !== 0) {
      t.skip('mounting a small file system needs root');
      return;
    }
    if (!mounted) {
      mkdirSync(sessionsDir, { recursive: true });
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tarvo-e2e-full', sessionsDir]);
      mounted = true;
    }
    // The tone reads 70 dB: under every limit, so no clip is written. The
    // tests after this one hear it at 110 dB again.
    calibrateMonitor(home, 70);
    t.after(() => calibrateMonitor(home));
    await quitProgram(driver);
    driver = await startMeasuringProgram(bin);
    const folder = await startRecording(driver, 'Quiet');
    await untilRows(folder, 3);
    const filler = path.join(sessionsDir, 'quiet-filler');
    fillUp(filler);
    // The data file's last page may take a few more rows.
    const told = await toastWith(driver, [folder, 'No space left on device'], 60000);
    const toldAt = Date.now();
    await saveScreenshot(driver, 'e2e-disk-full-quiet.png');
    const lastRow = csvLines(folder).at(-1).split(',');
    const firstLost = new Date(`${lastRow[0]}T${lastRow[1]}`).getTime() + 1000;
    assert.ok(toldAt - firstLost <= 5000, `told ${toldAt - firstLost} ms after the first second not written: ${told}`);

    const rowsWhileFull = rowsOnDisk(folder);
    rmSync(filler);
    await untilRows(folder, rowsWhileFull + 3, 60000);
    const summary = await stopAndClose(driver);
    const rows = assertWholeRows(folder);
    assert.equal(summary.data_points, rows);
    assert.deepEqual(
      readdirSync(folder).filter((f) => f.endsWith('.wav')),
      [],
      'a quiet recording writes no clip',
    );
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.equal(data.data_point_count, rows);
    assert.ok(data.stream_invalid_seconds > 0, 'the seconds not written are seconds not heard');
  });

  test('the sound server killed mid-recording: no meter shows a level and a notice names the server until the input is back', async () => {
    driver = await startMeasuringProgram(bin);
    const { openDialogs, escape, topBar } = pageControls(() => driver);
    // The start-up may have opened the input device dialog before capture ran.
    while ((await openDialogs()).length > 0) await escape();
    await topBar('Start recording');
    await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
    const levelsShown = (shown) => Object.keys(shown).length === 4 && Object.values(shown).every((n) => Number.isFinite(Number(n)));
    let shown = {};
    await until('the four meters to read the tone', async () => levelsShown((shown = await meters(driver)))).catch((e) =>
      assert.fail(`${e.message}: ${JSON.stringify(shown)}`),
    );

    let killed = false;
    try {
      execFileSync(pulse, ['kill']);
      killed = true;
      const lost = await toastWith(driver, ['No level is measured since', 'the sound server']);
      assert.match(lost, /^No level is measured since \d\d:\d\d:\d\d: the sound server \(PulseAudio or PipeWire\) stopped/);
      await until('every meter to show a dash', async () => Object.values((shown = await meters(driver))).every((n) => n === '--')).catch(
        (e) => assert.fail(`${e.message}: ${JSON.stringify(shown)}`),
      );
      await saveScreenshot(driver, 'e2e-sound-server-lost.png');
      // It stays while the input is lost: longer than any notice that closes by itself.
      const since = performance.now();
      while (performance.now() - since < 15000) {
        assert.ok((await toasts(driver)).includes(lost), 'the notice stays while the input is lost');
        assert.deepEqual(Object.values(await meters(driver)), ['--', '--', '--', '--'], 'no level while the input is lost');
        await sleep(500);
      }

      execFileSync(pulse, ['start']);
      killed = false;
      const back = await toastWith(driver, ['Measuring again since']);
      assert.match(back, /^Measuring again since \d\d:\d\d:\d\d: no level was measured from \d\d:\d\d:\d\d to \d\d:\d\d:\d\d \(.+\)\.$/);
      await until('the loss notice to go once the input is back', async () => !(await toasts(driver)).includes(lost));
      await until('the meters to read the tone again', async () => levelsShown(await meters(driver)));
    } finally {
      if (killed) execFileSync(pulse, ['start']);
    }
    await topBar('Stop recording');
    await until('the recording to stop', async () => (await call(driver, 'is_recording_active')).value === false);
    await closeWindow(driver, bin);
  });
});

describe('recordings across a death of the sound server', () => {
  let driver;
  const validity = async () => (await call(driver, 'get_stream_validity')).value;
  const sessionData = (folder) => JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
  const at = (timestamp) => Date.parse(timestamp);

  after(async () => {
    execFileSync(pulse, ['start']); // as the suites after this one expect it (a no-op when it runs)
    await quitProgram(driver);
  });

  test('the outage ends the overflow and its clip, and the next recording counts none of it', async () => {
    // The calibrated tone reads 110 dB: over the limits all along.
    driver = await startMeasuringProgram(bin);
    const outage = await startRecording(driver, 'Outage');
    await untilRecorded(driver, 4);
    execFileSync(pulse, ['kill']);
    await until('the input lost', async () => (await validity()) === false, 20000);
    execFileSync(pulse, ['start']);
    await until('the input back', async () => (await validity()) === true, 30000);
    const before = await recordedSeconds(driver);
    await untilRecorded(driver, before + 4);
    const first = await stopRecording(driver);
    await untilReport(first.folder_path);
    assert.equal(first.folder_path, outage);

    const data = sessionData(outage);
    const [lost, back] = [data.stream_validity_events.find((e) => !e.valid), data.stream_validity_events.findLast((e) => e.valid)];
    assert.ok(lost && back && at(lost.timestamp) < at(back.timestamp), JSON.stringify(data.stream_validity_events));
    assert.ok(data.stream_invalid_seconds >= 1, `${data.stream_invalid_seconds} s not heard`);
    for (const e of data.stream_validity_events) {
      assert.ok(at(e.timestamp) >= at(data.session.start_time) && at(e.timestamp) <= at(data.session.end_time), JSON.stringify(e));
    }
    // dB(A) over before and after: two events, the first ending where the
    // input was lost, the second beginning once it was back; together as
    // long as the seconds counted over the limit.
    const dbA = data.overflow_events.filter((e) => e.overflow_type === 'db_a');
    assert.equal(dbA.length, 2, JSON.stringify(dbA));
    assert.equal(dbA[0].end_timestamp, lost.timestamp);
    assert.ok(at(dbA[1].timestamp) >= at(back.timestamp), JSON.stringify(dbA[1]));
    assert.equal(
      dbA.reduce((sum, e) => sum + e.duration_secs, 0),
      data.overflow_times.db_a,
    );
    // A clip each, the second opened after the input came back.
    assert.equal(data.wav_files.length, 2, JSON.stringify(data.wav_files));
    assert.ok(at(data.wav_files[1].start_time) >= at(back.timestamp), JSON.stringify(data.wav_files[1]));
    for (const clip of data.wav_files) assert.ok(existsSync(path.join(outage, clip.filename)), clip.filename);

    const after = await startRecording(driver, 'After');
    await untilRecorded(driver, 4);
    const second = await stopRecording(driver);
    await untilReport(second.folder_path);
    const quiet = sessionData(after);
    assert.equal(quiet.stream_invalid_seconds, 0);
    assert.deepEqual(quiet.stream_validity_events, []);
    assert.equal(quiet.overflow_events.filter((e) => e.overflow_type === 'db_a').length, 1);
    await saveScreenshot(driver, 'e2e-after-the-outage.png');
  });
});
