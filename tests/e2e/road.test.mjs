// The whole road as a person walks it, in the real window with the real sound
// server, from an empty home: the device chosen and calibrated through the
// page's dialogs, a recording started and stopped with the page's buttons
// while the tone steps over and under the limit, the report the page draws
// and saves, the upload to the run's own HTTPS server, and the window closing.
// The program is the test build, whose uploads go to that server; the time
// zone is fixed by tests/suites/window_e2e.sh, so the local times this test
// formats are the ones the program writes.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  call,
  closeWindow,
  device,
  keepLicense,
  pageControls,
  playThePage,
  queue as queueIn,
  quitProgram,
  seen,
  serverState,
  sessionsDir,
  startProgram,
  suiteEnv,
  until,
  untilRecorded,
} from './support.mjs';

const {
  TARVO_TEST_BUILD_BIN: bin,
  TARVO_E2E_HOME: home,
  TARVO_PULSE_CONTROL: pulse,
  TARVO_SCREENSHOT_DIR: screenshots,
} = suiteEnv(
  'TARVO_TEST_BUILD_BIN',
  'TARVO_E2E_HOME',
  'TARVO_PULSE_CONTROL',
  'TARVO_SCREENSHOT_DIR',
  'TARVO_TEST_UPLOAD_URL',
  'TARVO_ADMIN_PASSWORD',
  'TZ',
);

const NAME = 'Road night';
// The calibration takes the quiet tone as 94 dB: the loud one, 20 dB above,
// reads 114 dB, over the default limits of 102 dB(A) and 100 dB per band.
const QUIET = '0.05';
const LOUD = '0.5';
const DB_A_LIMIT = 102;

const tone = (vol) => execFileSync(pulse, ['tone', vol]);
const queue = () => queueIn(home);

// The report's own text forms (ui/src/lib/report/format.ts), in this process's
// time zone, which is the program's.
const pad2 = (n) => String(n).padStart(2, '0');
const hms = (seconds) => {
  const whole = Math.floor(seconds);
  return `${pad2(Math.floor(whole / 3600))}:${pad2(Math.floor((whole % 3600) / 60))}:${pad2(whole % 60)}`;
};
const localDateTime = (timestamp) => {
  const d = new Date(timestamp);
  return [
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`,
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`,
  ];
};

let driver;
const { dialogsAre, press, typeInto, dialogText, openTopBar, topBar } = pageControls(() => driver);
const command = (cmd, args) => call(driver, cmd, args);

describe('the whole road', () => {
  let folder;
  let createdBefore;

  after(async () => {
    await quitProgram(driver);
    tone(LOUD); // as the other suites expect it
  });

  test('from an empty home the device is chosen and calibrated through the dialogs, and a credential and one-second levels are kept', async () => {
    assert.deepEqual(
      readdirSync(home).filter((f) => !f.startsWith('.')),
      ['Desktop', 'Documents'],
    );
    assert.equal(existsSync(path.join(home, '.tarvo')), false);
    createdBefore = (await serverState()).created;
    tone(QUIET);
    driver = await startProgram(bin);

    await dialogsAre(['Audio Input Device'], 'no device remembered at the first start');
    await typeInto('input-device', 'venue.mon');
    await driver.findElement(By.id('input-device')).sendKeys(Key.ENTER);
    await until(
      '"Calibration" for the new device',
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Calibration']"))).length === 1,
    );
    await press('Calibration');
    await dialogsAre(['Admin Access Required'], 'calibrating asks for the administrator');
    await typeInto('admin-password', process.env.TARVO_ADMIN_PASSWORD);
    await press('Unlock');
    await dialogsAre(['Calibration'], 'the calibration dialog');
    await driver.findElement(By.xpath("//label[span='Measurement Duration (s)']//select")).sendKeys('10 seconds');
    await press('Start Calibration');
    const outcome = await until(
      'the calibration to end',
      async () => {
        const text = await dialogText();
        return /Calibration completed|Start Calibration/.test(text) && text;
      },
      30000,
    );
    assert.match(outcome, /Calibration completed/);
    await press('Save');
    await dialogsAre([], 'saving closes the dialog');
    await until('capture on the calibrated device', async () => (await command('get_stream_status')).value?.device_name === device);
    const profile = JSON.parse(readFileSync(path.join(home, '.tarvo', 'calibrations', `${device}_band.json`), 'utf8'));
    assert.equal(profile.reference_level_db, 94);

    const config = await keepLicense(driver, 'E2E-ROAD');
    assert.equal(config.last_audio_device, device);
    // Levels over one second instead of the default quarter of an hour, so
    // that five quiet seconds bring the running dB(A) back under its limit.
    const seconds = { globalIntegrationDuration: 1, perBandIntegrationDuration: 1, secondaryIntegrationDuration: 1 };
    assert.deepEqual(await command('update_app_config', seconds), { ok: true, value: null });
  });

  test('a recording with the tone stepping over and under the limit is started and stopped with the buttons, and its report saved', async () => {
    await playThePage(driver);
    await openTopBar();
    // The title field takes typing once the top bar has slid in.
    await until('the title field', async () => (await typeInto('session-name', NAME), true));
    tone(LOUD);
    await topBar('Start recording');
    await until('the recording to start', async () => (await command('is_recording_active')).value === true);
    folder = (await command('get_active_session_info')).value.folder_path;
    assert.equal(path.dirname(folder), sessionsDir(home));
    // Five recorded seconds of each tone, by the program's own count.
    for (const [i, vol] of [QUIET, LOUD, QUIET].entries()) {
      await untilRecorded(driver, 5 * (i + 1));
      tone(vol);
    }
    await untilRecorded(driver, 20);
    await topBar('Stop recording');
    await until('the recording to stop', async () => (await command('is_recording_active')).value === false);
    await until('"generate-pdf" for the session', async () => (await seen(driver)).pdf.includes(folder));
    const report = path.join(folder, 'session_report.pdf');
    // Saved in one go, but read only once the whole file reads as a PDF.
    await until('the report', () => existsSync(report) && readFileSync(report).includes('%%EOF'), 30000);

    const text = execFileSync('pdftotext', ['-layout', report, '-'], { encoding: 'utf8' });
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    const rows = readFileSync(path.join(folder, 'session_data.csv'), 'utf8')
      .split('\n')
      .slice(3, -1)
      .map((r) => r.split(','));

    // The session as recorded: about 20 s, one data row a second.
    assert.equal(data.session.name, NAME);
    assert.equal(data.data_point_count, rows.length);
    const duration = data.session.duration_secs;
    assert.ok(duration >= 18 && duration <= 30, `${duration} s recorded`);
    assert.ok(Math.abs(rows.length - duration) <= 2, `${rows.length} rows for ${duration} s`);
    for (const line of [
      'Audio Session Report',
      `Session Name: ${NAME}`,
      `Duration: ${hms(duration)}`,
      `Data Points: ${rows.length}`,
      'Page 1 of',
    ]) {
      assert.ok(text.includes(line), `"${line}" in the report:\n${text}`);
    }

    // Two loud stretches: at least two dB(A) events, each in the data file
    // as a second over the limit, and each a row of the report.
    const dbA = data.overflow_events.filter((e) => e.overflow_type === 'db_a');
    assert.ok(dbA.length >= 2, `dB(A) events ${JSON.stringify(dbA)}`);
    const over = rows.filter((r) => Number(r[10]) > DB_A_LIMIT).map((r) => `${r[0]} ${r[1]}`);
    const eventRows = text.split('\n').filter((l) => /^\s*\d{4}-\d{2}-\d{2}\s+\d{2}:\d{2}:\d{2}\s/.test(l));
    // Blinking events have their table only while the blinking alarm is on.
    const blinking = text.includes('Blinking Overflows - dB(A)/dB(C)');
    const listed = data.overflow_events.filter((e) => blinking || !e.overflow_type.startsWith('blinking_'));
    assert.equal(eventRows.length, listed.length, `event rows:\n${eventRows.join('\n')}\nfor ${listed.map((e) => e.overflow_type)}`);
    for (const event of listed) {
      const [date, time] = localDateTime(event.timestamp);
      const cells = [date, time, `${event.duration_secs.toFixed(1)}s`, String(Math.ceil(event.value)), String(Math.ceil(event.limit))];
      const row = eventRows.find((l) => cells.every((c) => l.trim().split(/\s+/).includes(c)));
      assert.ok(row, `a report row with ${cells} for ${JSON.stringify(event)}:\n${eventRows.join('\n')}`);
    }
    for (const event of dbA) {
      const t = new Date(event.timestamp).getTime();
      const near = [-1000, 0, 1000].map((d) => localDateTime(new Date(t + d).toISOString()).join(' '));
      assert.ok(
        near.some((s) => over.includes(s)),
        `a data row over the limit at ${near[1]}: ${over}`,
      );
    }
    assert.ok(text.includes(`Overflow dB(A)`) && text.includes(hms(data.overflow_times.db_a)));
    assert.ok(
      Math.abs(over.length - data.overflow_times.db_a) <= dbA.length + 1,
      `${over.length} rows over, ${data.overflow_times.db_a} s of overflow`,
    );

    // The clips: as many as the data file lists, each named with its samples
    // and its length at the rate its own header states.
    assert.ok(data.wav_files.length >= 1);
    assert.ok(text.includes(`Total Files: ${data.wav_files.length}`), text);
    for (const clip of data.wav_files) {
      assert.ok(existsSync(path.join(folder, clip.filename)), clip.filename);
      const rate = readFileSync(path.join(folder, clip.filename)).readUInt32LE(24);
      assert.match(
        text,
        new RegExp(
          `${clip.filename.replace(/\./g, '\\.')}\\s+${(clip.sample_count / rate / clip.channels).toFixed(2)}s\\s+${clip.sample_count}\\s+${clip.overflow_event_indices.length}`,
        ),
      );
    }

    execFileSync('pdftoppm', [
      '-png',
      '-r',
      '60',
      '-f',
      '1',
      '-l',
      '1',
      '-singlefile',
      report,
      path.join(screenshots, 'road-report-page-1'),
    ]);
  });

  test('the session is uploaded, leaves the queue, and the window then closes at once', async () => {
    let state;
    await until(
      'the session to be finalized on the server',
      async () => {
        state = await serverState();
        return state.finalized.includes(`srv-${createdBefore + 1}`);
      },
      60000,
    );
    const id = `srv-${createdBefore + 1}`;
    assert.equal(state.created, createdBefore + 1, 'one server session');
    assert.ok(state.requests.includes(`POST /api/sessions/${id}/pdf`), JSON.stringify(state.requests));
    await until('the queue to empty', () => queue().length === 0);
    assert.equal((await command('get_stream_status')).value?.device_name, device);

    await closeWindow(driver, bin);
  });
});
