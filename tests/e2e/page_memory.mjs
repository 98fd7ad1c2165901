// The page's memory through a long recording (see scripts/page_memory.sh):
// the program in its real window records the private sound server's tone,
// which goes over the limits for a quarter of each minute, and whose input
// is suspended every ten minutes (the page then shows its notices). Once a
// minute the resident memory of the page's web process and of the program is
// written as a line; a summary closes the file. The run makes no calls into
// the page while it samples: what the page keeps is its own.
import { execFileSync } from 'node:child_process';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { call, pageControls, programPids, quitProgram, sleep, startWithRememberedDevice, until, webProcesses } from './support.mjs';

const bin = process.env.TARVO_BIN;
const pulse = process.env.TARVO_PULSE_CONTROL;
const minutes = Number(process.env.TARVO_MEMORY_MINUTES ?? 120);
const out = process.env.TARVO_MEMORY_OUT;
// Memory settles after these minutes; growth is counted from there.
const settleMinutes = Math.min(10, Math.floor(minutes / 2));
const allowedMiB = 30;

const write = (line) => {
  console.log(line);
  appendFileSync(out, `${line}\n`);
};
// Resident memory in MiB: all of it, and its anonymous part (the heaps). The
// rest is mapped files (the engine's libraries), which a machine short of
// memory takes away and maps again: the anonymous part is what a page keeps.
const memoryMiB = (pids, field) =>
  pids.reduce((sum, pid) => {
    try {
      return sum + Number(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    } catch {
      return sum; // ended meanwhile
    }
  }, 0);
const tone = (volume) => execFileSync(pulse, ['tone', String(volume)]);

writeFileSync(out, '');
// The tone at half of full scale reads 110 dB: over the limits. At a tenth
// of that it reads 96 dB, under them.
const driver = await startWithRememberedDevice(bin, 110);
const controls = pageControls(() => driver);
await controls.openTopBar();
await until('the title field', async () => (await controls.typeInto('session-name', 'Night'), true));
await controls.topBar('Start recording');
await until('the recording to start', async () => (await call(driver, 'is_recording_active')).value === true);
const startedAt = Date.now();
write(
  `# ${new Date(startedAt).toISOString()} recording for ${minutes} min; columns: minute, the page's web process: resident MiB and its anonymous part, the program: resident MiB and its anonymous part`,
);

const samples = [];
for (let minute = 0; minute <= minutes; minute++) {
  await sleep(Math.max(0, startedAt + minute * 60000 - Date.now()));
  const web = webProcesses(bin);
  const program = programPids(bin);
  const sample = { minute, rss: memoryMiB(web, 'VmRSS'), anon: memoryMiB(web, 'RssAnon') };
  samples.push(sample);
  const columns = [sample.rss, sample.anon, memoryMiB(program, 'VmRSS'), memoryMiB(program, 'RssAnon')];
  write(`${String(minute).padStart(4)} ${columns.map((v) => v.toFixed(1).padStart(8)).join(' ')}`);
  if (minute === minutes) break;
  // Over the limits for 15 s of each minute; every tenth minute the input is
  // suspended for 6 s.
  tone(0.5);
  await sleep(15000);
  tone(0.05);
  if (minute % 10 === 5) {
    execFileSync('pactl', ['suspend-sink', 'venue', '1']);
    await sleep(6000);
    execFileSync('pactl', ['suspend-sink', 'venue', '0']);
  }
}

// Growth: the most above the settled figure at any later minute.
function summary(key, name) {
  const settled = samples.find((s) => s.minute === settleMinutes)[key];
  const later = samples.filter((s) => s.minute >= settleMinutes).map((s) => s[key]);
  const growth = Math.max(...later) - settled;
  return (
    `${name} ${settled.toFixed(1)} MiB at minute ${settleMinutes}, ${Math.min(...later).toFixed(1)} to ` +
    `${Math.max(...later).toFixed(1)} after it, ${samples.at(-1)[key].toFixed(1)} at the end: at most ` +
    `${growth.toFixed(1)} MiB above minute ${settleMinutes} (goal: within ${allowedMiB}, ${growth <= allowedMiB ? 'met' : 'NOT met'})`
  );
}
write(`# summary, the page's web process: ${summary('rss', 'resident')}`);
write(`# summary, the page's web process: ${summary('anon', 'anonymous')}`);
await call(driver, 'stop_recording');
await quitProgram(driver);
