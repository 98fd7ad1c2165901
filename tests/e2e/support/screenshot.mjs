// Pictures of the window for a person to look at, saved beside the program
// (TARVO_SCREENSHOT_DIR, build/ by default), reading a pixel of one, and
// watching what the screen itself shows.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { until, withDeadline } from './wait.mjs';

/** Waits until no transition is under way in the current document (endless ones, such as a pulsing dot, aside). */
export const settled = (driver) =>
  until('the page to settle', () =>
    driver.executeScript('return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity)'),
  );

/** Waits until the current document (the top one or a frame) has drawn two frames. */
export const paintedFrames = (driver) =>
  driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

/**
 * Saves a screenshot of the window under `name` once what it shows has been
 * painted: no transition under way, no loading mark left, and two frames
 * drawn since. The picture is for a person: it never fails a test. A page
 * that does not settle in time is pictured as it is (the wait is logged),
 * and an engine that never answers (seen with a dialog open) leaves no
 * picture. Answers the picture (PNG, base64) or null. Call it from the top
 * document.
 */
export async function saveScreenshot(driver, name) {
  const waited = (what, promise) =>
    promise.then(
      () => true,
      (error) => {
        console.error(`${name}: taken without waiting for ${what}: ${error.message}`);
        return false;
      },
    );
  (await waited('the page to settle', settled(driver))) &&
    (await waited(
      'the loading marks to go',
      until('the loading marks to go', async () => (await driver.findElements({ css: '[aria-label=Loading]' })).length === 0),
    )) &&
    (await waited('two painted frames', withDeadline(paintedFrames(driver), 30000, 'painted frames')));
  const shot = await withDeadline(driver.takeScreenshot(), 30000, 'screenshot').catch((error) => {
    console.error(`${name}: ${error.message}`);
    return null;
  });
  if (shot === null) return null;
  try {
    const file = path.join(process.env.TARVO_SCREENSHOT_DIR, name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, shot, 'base64');
  } catch (error) {
    console.error(`${name}: not saved: ${error.message}`);
  }
  return shot;
}

/** The colour [r, g, b] of one pixel of a screenshot (8-bit RGB or RGBA PNG, not interlaced). */
export function pngPixel(base64, x, y) {
  assert.ok(base64, 'a screenshot');
  const png = Buffer.from(base64, 'base64');
  let width = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      assert.equal(body[8], 8, '8 bits per channel');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, 'RGB or RGBA, not interlaced');
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  let row;
  for (let r = 0; r <= y; r++) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c;
      const paeth =
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      row[i] = (line[i] + predictor) & 0xff;
    }
    previous = row;
  }
  return [row[x * channels], row[x * channels + 1], row[x * channels + 2]];
}

/**
 * Watches what the X display shows in a rectangle, from now until `stop()`,
 * which answers what was seen (window_frames.py): how many looks were taken,
 * how many showed something other than the bare screen, how many a mostly
 * light window, and the lightest colours seen first and overall.
 */
export function watchFrames(x, y, width, height) {
  const script = fileURLToPath(new URL('./window_frames.py', import.meta.url));
  const watcher = spawn('python3', [script, x, y, width, height].map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  watcher.stdout.on('data', (data) => (out += data));
  const ended = new Promise((resolve) => watcher.on('close', resolve));
  return {
    async stop() {
      watcher.stdin.end();
      const status = await withDeadline(ended, 30000, 'the frame watcher');
      assert.equal(status, 0, `the frame watcher ended with ${status}`);
      return JSON.parse(out);
    },
  };
}
