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

  const writer = async (folder: string) => {
    written.push(folder);
  };

  it('tells of each and writes the reports of those it can, found before and after the page listens', async () => {
    waiting.push([
      { session_folder: A, completed: true, error: null },
      { session_folder: B, completed: false, error: 'Failed to read session_data.csv: Permission denied (os error 13)' },
    ]);
    await watchRecoveredSessions(writer);
    await vi.waitFor(() => expect(written).toEqual([A]));

    waiting.push([{ session_folder: C, completed: false, error: null }]);
    host.emit('session-recovered', null);
    await vi.waitFor(() => expect(written).toEqual([A, C]));

    const shown = get(toasts).map((t) => [t.type, t.message, t.duration]);
    expect(shown).toEqual([
      ['warning', `An interrupted recording was recovered: ${A}. Its report is being saved.`, 0],
      [
        'error',
        'An interrupted recording could not be completed: Failed to read session_data.csv: Permission denied (os error 13). ' +
          `Its data file and audio clips are in ${B}.`,
        0,
      ],
      ['warning', `The report of an interrupted session was never saved; it is being saved now: ${C}.`, 0],
    ]);
    // Announced with nothing left: nothing more shown or written.
    host.emit('session-recovered', null);
    await vi.waitFor(() => expect(host.commands().filter((c) => c === 'take_recovered_sessions').length).toBe(3));
    expect(written).toEqual([A, C]);
    expect(get(toasts).length).toBe(3);
  });
});
