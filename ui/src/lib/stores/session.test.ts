// The session store's status check, the step of the start-up that every
// later step waits for.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { session } from './session';

const QUERIES = ['is_session_active', 'is_recording_active', 'get_current_limits', 'get_active_session_info'];
const LIMITS = { db_a_limit: 96, db_c_limit: 110, per_band_limits: Array(10).fill(90) };
const INFO = {
  name: 'Late set',
  start_time: '2026-03-14T20:00:00+00:00',
  folder_path: '/s/1',
  config: { time_ranges: [] },
  duration_secs: 5,
};

describe('the session status check', () => {
  let host: FakeHost;
  let release: () => void;

  beforeEach(() => {
    host = installFakeHost();
    // Every answer waits until the test releases them all.
    const held = new Promise<void>((resolve) => (release = resolve));
    const answers: Record<string, unknown> = {
      is_session_active: true,
      is_recording_active: true,
      get_current_limits: LIMITS,
      get_active_session_info: INFO,
    };
    for (const cmd of QUERIES) host.answers.set(cmd, () => held.then(() => ({ ok: true, value: answers[cmd] })));
    session.reset();
  });

  afterEach(() => {
    removeFakeHost();
    vi.restoreAllMocks();
  });

  it('sends its four queries in order without waiting for an answer, then takes them all', async () => {
    const checked = session.checkStatus();
    await settle();
    expect(host.commands()).toEqual(QUERIES);
    expect(get(session).isRecording).toBe(false);
    release();
    expect(await checked).toBe(true);
    expect(get(session)).toMatchObject({ isActive: true, isRecording: true, activeSession: INFO, currentLimits: LIMITS });
  });

  it('changes nothing when one query fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.refuse('get_current_limits', 'poisoned');
    release();
    expect(await session.checkStatus()).toBe(false);
    expect(get(session)).toMatchObject({ isActive: false, isRecording: false, activeSession: null });
    expect(console.error).toHaveBeenCalledWith('Failed to check session status:', 'poisoned');
  });
});
