// One home, one program, no session left behind: recordings killed with
// SIGKILL by the whole program with the real sound server, then a start
// whose upload queue is damaged, and two starts on the same home at once.
// The program is the test build, whose uploads go to the run's own server.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  calibrateMonitor,
  killProgram,
  programOutput,
  programPids,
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
  untilReport,
  untilRows,
  withDeadline,
} from './support.mjs';

const { TARVO_TEST_BUILD_BIN: bin, TARVO_E2E_HOME: home } = suiteEnv(
  'TARVO_TEST_BUILD_BIN',
  'TARVO_E2E_HOME',
  'TARVO_SCREENSHOT_DIR',
  'TARVO_TEST_UPLOAD_URL',
  'XDG_RUNTIME_DIR',
);

// Records the tone until rows are on disk and kills the program as a crash
// does; answers the session folder, left without session_data.json.
async function killedRecording(name, licenseKey) {
  const driver = await startMeasuringProgram(bin, { licenseKey });
  const folder = await startRecording(driver, name);
  await untilRows(folder, 1);
  await killProgram(driver, bin);
  assert.equal(existsSync(path.join(folder, 'session_data.json')), false);
  return folder;
}

// The recovery notice over the loaded page.
async function untilNoticeOf(driver, folder) {
  const notice = `An interrupted recording was recovered: ${folder}. Its report is being saved.`;
  await until(
    'the recovery notice',
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[role=alert] .message')].some((m) => m.textContent === arguments[0]);`,
        notice,
      ),
    30000,
  );
}

// A start of the program outside the driver, as a second click on its icon
// (or a start from a shell, with `env` changed) would make it; answers its
// exit status and what it wrote.
function secondStart(env = {}) {
  const child = spawn(bin, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, output })));
  return withDeadline(ended, 30000, 'end of the second start').finally(() => child.kill('SIGKILL'));
}

// Everything the program itself writes in the home, with sizes and times.
function homeFiles() {
  const files = {};
  const walk = (dir) => {
    for (const name of existsSync(dir) ? readdirSync(dir) : []) {
      const file = path.join(dir, name);
      const info = lstatSync(file);
      if (info.isDirectory()) walk(file);
      else files[file] = `${info.size} ${info.mtimeMs}`;
    }
  };
  for (const dir of ['.config', 'Documents', '.tarvo']) walk(path.join(home, dir));
  return files;
}

// Whether the one program running holds the lock of its home, which lies in
// its settings folder.
function holdsTheHome() {
  const [pid] = programPids(bin);
  if (pid === undefined) return false;
  const lock = path.join(realpathSync(home), '.config', 'tarvo', 'instance.lock');
  const opened = readdirSync(`/proc/${pid}/fd`).some((fd) => readlinkSync(`/proc/${pid}/fd/${fd}`) === lock);
  if (!opened) return false;
  try {
    execFileSync('flock', ['--nonblock', lock, 'true']);
    return false; // opened, not locked yet
  } catch {
    return true;
  }
}

const completions = (folder) =>
  programOutput()
    .split('\n')
    .filter((l) => l.startsWith(`Completed the interrupted recording in "${folder}"`)).length;

// A start outside the driver on a home whose lock cannot be held: it must
// show why in a window of its own and end once that is closed, having started
// no program. Answers its exit status and what it wrote.
async function unheldStart(env = {}) {
  const child = spawn(bin, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, output })));
  try {
    const dialog = await until(
      'the window that says why the start ends',
      () => {
        try {
          return execFileSync('xdotool', ['search', '--all', '--pid', String(child.pid), '--name', '^Tarvo cannot start$'], {
            encoding: 'utf8',
          }).trim();
        } catch {
          return '';
        }
      },
      30000,
    );
    return { dialog: dialog.split('\n')[0], ended };
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(`${error.message}: ${output}`);
  }
}

// The windows of the program itself on the display (its title is TARVO).
function programWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^TARVO$'], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

// The title of the window that has the display's input focus ('' for none of ours).
function focusedTitle() {
  try {
    return execFileSync('xdotool', ['getwindowfocus', '-f', 'getwindowname'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

describe('one home', () => {
  let driver;
  calibrateMonitor(home);

  after(() => quitProgram(driver));

  test('a killed recording that a damaged upload queue no longer names is completed, queued and told', async () => {
    const folder = await killedRecording('Damaged queue');
    writeFileSync(queueFile(home), `[{"session_folder": "${folder.slice(0, 12)}`);

    driver = await startProgram(bin);
    await untilNoticeOf(driver, folder);
    await saveScreenshot(driver, 'one-home-damaged-queue.png');
    const data = JSON.parse(readFileSync(path.join(folder, 'session_data.json'), 'utf8'));
    assert.equal(data.session.name, 'Damaged queue');
    assert.equal(data.data_point_count, rowsOnDisk(folder));
    // No upload credential: the entry stays pending for a later upload.
    assert.deepEqual(
      queue(home).map((e) => [e.session_folder, e.status]),
      [[folder, 'pending']],
    );
    await untilReport(folder);
    await quitProgram(driver);
  });

  test('a second start hands over to the running program: one completion, one upload, nothing touched', async () => {
    // The earlier session is no upload of this test.
    mkdirSync(path.dirname(queueFile(home)), { recursive: true });
    writeFileSync(queueFile(home), '[]');
    const folder = await killedRecording('Two starts', 'E2E-LICENSE');
    const finalizedBefore = (await serverState()).finalized.length;

    // The second start comes while the first one is starting, once it holds the home.
    const first = startProgram(bin);
    await until('the first start to hold the home', holdsTheHome, 20000);
    const early = await secondStart();
    assert.deepEqual([early.code, early.signal], [0, null], early.output);
    assert.match(early.output, /Tarvo is already running on this home: its window is brought to the front/);
    driver = await first;

    await untilNoticeOf(driver, folder);
    await untilReport(folder);
    await until('the upload', async () => (await serverState()).finalized.length === finalizedBefore + 1, 30000);
    await until('the queue entry to go', () => queue(home).every((e) => e.session_folder !== folder), 30000);
    assert.equal(completions(folder), 1, programOutput());

    // Later, with the first at rest and its window behind another: the
    // second start brings it to the front, ends at once and changes nothing.
    const before = homeFiles();
    const title = await until('the window to have the focus', () => focusedTitle());
    const root = execFileSync('xdotool', ['search', '--maxdepth', '0', ''], { encoding: 'utf8' }).trim();
    execFileSync('xdotool', ['windowfocus', '--sync', root]);
    assert.notEqual(focusedTitle(), title);
    const later = await secondStart();
    assert.deepEqual([later.code, later.signal], [0, null], later.output);
    await until('the window to be brought to the front', () => focusedTitle() === title);
    // A start from a shell without the desktop's runtime folder is handed
    // over too, also when the one it names is not private; it makes nothing there.
    const shell = mkdtempSync(path.join(tmpdir(), 'tarvo-shell-'));
    try {
      for (const mode of [0o700, 0o755]) {
        const runtime = path.join(shell, `runtime-${mode.toString(8)}`);
        mkdirSync(runtime);
        chmodSync(runtime, mode);
        const other = await secondStart({ XDG_RUNTIME_DIR: runtime, TMPDIR: shell });
        assert.deepEqual([other.code, other.signal], [0, null], other.output);
        assert.match(other.output, /Tarvo is already running on this home: its window is brought to the front/);
        assert.equal(/Warning: XDG_RUNTIME_DIR is not used/.test(other.output), mode !== 0o700, other.output);
        assert.deepEqual(readdirSync(runtime), []);
      }
    } finally {
      rmSync(shell, { recursive: true, force: true });
    }
    await saveScreenshot(driver, 'one-home-second-start.png');
    assert.deepEqual(homeFiles(), before);
    assert.equal((await serverState()).finalized.length, finalizedBefore + 1);
    assert.equal(completions(folder), 1);
  });

  test('a home whose lock cannot be held is never run: each start says why and what to do, and ends', async () => {
    await quitProgram(driver);
    driver = undefined;
    const folder = await killedRecording('Unheld home', 'E2E-LICENSE');
    const finalizedBefore = (await serverState()).finalized.length;
    const settings = path.join(realpathSync(home), '.config', 'tarvo');
    const lock = path.join(settings, 'instance.lock');
    const spoiled = path.join(mkdtempSync(path.join(tmpdir(), 'tarvo-unheld-')), 'config-file');
    writeFileSync(spoiled, 'not a folder');
    const cases = [
      {
        name: 'the lock file a symbolic link',
        spoil: () => {
          rmSync(lock, { force: true });
          symlinkSync(path.join(settings, 'elsewhere'), lock);
        },
        env: {},
        text: `Tarvo cannot start: The lock file "${lock}" cannot be opened: Too many levels of symbolic links (os error 40). `,
        todo: `remove it (rm "${lock}") and start Tarvo again.`,
      },
      {
        name: 'the settings folder a file',
        spoil: () => {},
        env: { XDG_CONFIG_HOME: spoiled },
        text: `Tarvo cannot start: The settings folder "${spoiled}/tarvo" cannot be made: Not a directory (os error 20). `,
        todo: `Make sure "${spoiled}" is a folder you can write to`,
      },
    ];
    try {
      for (const c of cases) {
        c.spoil();
        const before = homeFiles();
        // Two starts 0.3 s apart, as a double click makes them: neither runs.
        const first = await unheldStart(c.env);
        await new Promise((resolve) => setTimeout(resolve, 300));
        const second = await unheldStart(c.env);
        assert.deepEqual(programWindows(), [], c.name);
        for (const start of [first, second]) {
          execFileSync('xdotool', ['windowfocus', '--sync', start.dialog, 'key', '--clearmodifiers', 'Escape']);
          const ended = await withDeadline(start.ended, 30000, 'the end of a start that cannot hold its home');
          assert.deepEqual([ended.code, ended.signal], [1, null], `${c.name}: ${ended.output}`);
          assert.ok(ended.output.includes(c.text), `${c.name}: ${ended.output}`);
          assert.ok(ended.output.includes(c.todo), `${c.name}: ${ended.output}`);
          assert.ok(!/Warning: Another start on this home will not be noticed/.test(ended.output), ended.output);
        }
        assert.deepEqual(programPids(bin), [], c.name);
        assert.deepEqual(homeFiles(), before, c.name);
      }
      // Nothing went out, and the session is still pending for a start that holds the home.
      assert.equal((await serverState()).finalized.length, finalizedBefore);
      assert.deepEqual(
        queue(home)
          .filter((e) => e.session_folder === folder)
          .map((e) => e.status),
        ['pending'],
      );
    } finally {
      rmSync(lock, { force: true });
      rmSync(path.dirname(spoiled), { recursive: true, force: true });
    }
  });
});
