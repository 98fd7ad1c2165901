// What the program writes in its home: the session folders, their data
// file, and the upload queue.
import assert from 'node:assert/strict';
import { closeSync, existsSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { until } from './wait.mjs';

export const sessionsDir = (home) => path.join(home, 'Documents', 'tarvo-sessions');
export const queueFile = (home) => path.join(home, '.config', 'tarvo', 'sync_queue.json');

/** The upload queue's entries; none while the program has written no queue. */
export const queue = (home) => (existsSync(queueFile(home)) ? JSON.parse(readFileSync(queueFile(home), 'utf8')) : []);

export const csvText = (folder) => readFileSync(path.join(folder, 'session_data.csv'), 'utf8');
/** The data file's lines, each without its line feed (venue, room, header, then rows). */
export const csvLines = (folder) => csvText(folder).split('\n').slice(0, -1);

/** Whole rows of the data file on disk so far; 0 while there is none. */
export const rowsOnDisk = (folder) =>
  existsSync(path.join(folder, 'session_data.csv')) ? (csvText(folder).match(/\n/g) ?? []).length - 3 : 0;

/** Waits until the data file holds `rows` rows (each is written as its second is processed). */
export async function untilRows(folder, rows, ms = 40000) {
  let last = 0;
  await until(`${rows} rows in ${folder}/session_data.csv`, () => (last = rowsOnDisk(folder)) >= rows, ms).catch((error) =>
    assert.fail(`${error.message}; ${last} on disk`),
  );
}

/** Waits until the page's report of the session is saved. */
export const untilReport = (folder, ms = 30000) =>
  until(`the page's report ${folder}/session_report.pdf`, () => existsSync(path.join(folder, 'session_report.pdf')), ms);

/**
 * Writes `file` until its file system has no byte left, or only `leave`
 * bytes: those are held in a file of their own meanwhile, freed at the end.
 */
export function fillUp(file, leave = 0) {
  const reserve = `${file}.reserve`;
  if (leave > 0) writeFileSync(reserve, Buffer.alloc(leave, 1));
  const fd = openSync(file, 'w');
  try {
    for (const size of [1 << 16, 4096, 256, 16, 1]) {
      const chunk = Buffer.alloc(size);
      for (;;) {
        try {
          writeSync(fd, chunk);
        } catch (error) {
          if (error.code !== 'ENOSPC') throw error;
          break;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  if (leave > 0) rmSync(reserve);
}
