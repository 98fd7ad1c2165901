// Recovered sessions: each told once, whether found before the page listens
// or after, and each report written in turn.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { watchRecoveredSessions } from './recoveredSessions';
import type { RecoveredSession } from './contract';
import { toast, toasts } from './toast';
import { installFakeHost, removeFakeHost, type FakeHost } from './testing/fakeHost';

const A = '/home/ada/Documents/tarvo-sessions/2026-03-14_21-00-00';
const B = '/home/ada/Documents/tarvo-sessions/Gig_2026-03-15_21-00-00';
const C = '/home/ada/Documents/tarvo-sessions/2026-03-16_21-00-00';

describe('sessions recovered at the start', () => {
  let host: FakeHost;
  let waiting: RecoveredSession[][];
  let written: string[];

  beforeEach(() => {
    host = installFakeHost();
    waiting = [];
    written = [];
    // The back end answers what it holds and forgets it.
    host.answers.set('take_recovered_sessions', () => ({ ok: true, value: waiting.shift() ?? [] }));
  });

  afterEach(() => {
    for (const t of get(toasts)) toast.dismiss(t.id);
    removeFakeHost();
  });

  // The writer saves the report beside the data; D's cannot be saved. What
  // was shown while each report was being written is kept.
  const D = '/home/ada/Documents/tarvo-sessions/2026-03-17_21-00-00';
  const E = '/home/ada/Documents/tarvo-sessions/2026-03-18_21-00-00';
  const lastSecond = new Date(2026, 2, 14, 23, 59, 59).toISOString();
  let whileWriting: string[][];
  const writer = async (folder: string) => {
    written.push(folder);
    whileWriting.push(get(toasts).map((t) => t.message));
    return folder === D ? null : { path: `${folder}/session_report.pdf`, endTime: folder === A || folder === E ? lastSecond : null };
  };
  beforeEach(() => (whileWriting = []));

  it('tells of each, writes the reports of those it can, then says where each report is and what was lost', async () => {
    waiting.push([
      { session_folder: A, completed: true, error: null, ended_by_stop: false },
      {
        session_folder: B,
        completed: false,
        error: 'Failed to read session_data.csv: Permission denied (os error 13)',
        ended_by_stop: false,
      },
    ]);
    await watchRecoveredSessions(writer);
    await vi.waitFor(() => expect(written).toEqual([A]));

    waiting.push([
      { session_folder: C, completed: false, error: null, ended_by_stop: false },
      { session_folder: D, completed: true, error: null, ended_by_stop: false },
    ]);
    host.emit('session-recovered', null);
    await vi.waitFor(() => expect(written).toEqual([A, C, D]));

    // While a report is being written, its session's notice says so.
    expect(whileWriting[0]).toEqual([`An interrupted recording was recovered: ${A}. Its report is being saved.`]);
    expect(whileWriting[1]).toContain(`The report of an interrupted session was never saved; it is being saved now: ${C}.`);
    expect(whileWriting[2]).toContain(`An interrupted recording was recovered: ${D}. Its report is being saved.`);
    // Then where the report is and what could not be recovered; every one
    // names a path and stays until it is closed. D's report failed: the
    // writer tells that, and its "being saved" is gone.
    const shown = get(toasts).map((t) => [t.type, t.message, t.duration, t.paths]);
    expect(shown).toEqual([
      [
        'warning',
        `An interrupted recording was recovered; its report is saved: ${A}/session_report.pdf. ` +
          'What was heard after 2026-03-14 23:59:59, the last second written before the interruption, could not be recovered.',
        0,
        [`${A}/session_report.pdf`],
      ],
      [
        'error',
        'An interrupted recording could not be completed: Failed to read session_data.csv: Permission denied (os error 13). ' +
          `Its data file and audio clips are in ${B}.`,
        0,
        [B],
      ],
      ['success', `The report of an interrupted session is saved: ${C}/session_report.pdf.`, 0, [`${C}/session_report.pdf`]],
    ]);
    // Announced with nothing left: nothing more shown or written.
    host.emit('session-recovered', null);
    await vi.waitFor(() => expect(host.commands().filter((c) => c === 'take_recovered_sessions').length).toBe(3));
    expect(written).toEqual([A, C, D]);
    expect(get(toasts).length).toBe(3);
  });

  it('tells a recording whose stop could not write its session data as stopped, with nothing cut off', async () => {
    waiting.push([
      { session_folder: E, completed: true, error: null, ended_by_stop: true },
      {
        session_folder: B,
        completed: false,
        error: 'Failed to read session_data.csv: Input/output error (os error 5)',
        ended_by_stop: true,
      },
    ]);
    await watchRecoveredSessions(writer);
    await vi.waitFor(() => expect(get(toasts).length).toBe(2));
    expect(written).toEqual([E]);
    expect(whileWriting[0]).toEqual([
      `A recording whose session data could not be written when it was stopped was completed: ${E}. Its report is being saved.`,
    ]);
    expect(get(toasts).map((t) => [t.type, t.message])).toEqual([
      [
        'warning',
        'A recording whose session data could not be written when it was stopped was completed from its data file and clips; ' +
          `its report is saved: ${E}/session_report.pdf. Every second its data file took is in the report: nothing was cut off, ` +
          'and only what the stop said could not be written is missing.',
      ],
      [
        'error',
        'A recording stopped without its session data could not be completed: ' +
          `Failed to read session_data.csv: Input/output error (os error 5). Its data file and audio clips are in ${B}.`,
      ],
    ]);
  });
});
