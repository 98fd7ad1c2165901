import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { FRAME_LATE_MS, currentAnalysis, dbA, liveAnalysis, secondaryDbC } from './liveAnalysis';
import { session } from './session';
import { overflowStatus, overflowTimeDbA } from './overflowStatus';
import { prediction } from './prediction';

const frame = (dbA: number | null) => ({
  timestamp: '2026-06-01T20:00:01+00:00',
  db_per_band: [0, 1, 2, 3, 4, 94, 6, 7, 8, 9],
  db_a: dbA,
  db_c: 95,
  peak_db: 97,
  secondary_db_a: 93.5,
  secondary_db_c: null,
  instant_db_a: 93,
  instant_db_c: 94,
});

let host: FakeHost;
let recording = false;

beforeEach(() => {
  host = installFakeHost();
  recording = false;
  host.answer('is_session_active', true);
  host.answers.set('is_recording_active', () => ({ ok: true, value: recording }));
  host.answer('get_current_limits', { db_a_limit: 102, db_c_limit: 118, per_band_limits: Array(10).fill(100) });
  host.answer('get_active_session_info', null);
  session.reset();
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('live analysis', () => {
  it('frames before the first status check are not shown', async () => {
    const stop = liveAnalysis.subscribe(() => {});
    await settle();
    host.emit('analysis', frame(94));
    await settle();
    expect(get(dbA)).toBe(0);
    stop();
  });

  // The back end records every second itself: a frame sent back would be a
  // second recorded twice, or one the page's delays put out of order.
  it('frames are only shown, never sent back, whether or not a recording runs', async () => {
    const stop = liveAnalysis.subscribe(() => {});
    for (const isRecording of [false, true]) {
      recording = isRecording;
      await session.checkStatus();
      const before = host.calls.length;
      host.emit('analysis', frame(94));
      host.emit('analysis', frame(95));
      await settle();
      expect(host.calls.slice(before)).toEqual([]);
    }
    stop();
  });

  it('while recording the meters show the frame, absent levels as minus infinity, and fall back to zero after the stop', async () => {
    const stop = liveAnalysis.subscribe(() => {});
    recording = true;
    await session.checkStatus();
    host.emit('analysis', frame(null));
    expect([get(dbA), get(secondaryDbC)]).toEqual([-Infinity, -Infinity]);
    host.emit('analysis', frame(94));
    expect(get(dbA)).toBe(94);
    recording = false;
    await session.checkStatus();
    expect(get(dbA)).toBe(0);
    expect(get(currentAnalysis).db_per_band).toEqual(Array(10).fill(0));
    stop();
  });

  // Frames come once a second; the input falls silent without a word until
  // the back end's watchdog speaks, seconds later.
  it("a recording's levels count as of now only while its frames come on time", async () => {
    vi.useFakeTimers();
    try {
      const stop = liveAnalysis.subscribe(() => {});
      recording = true;
      await session.checkStatus();
      const onTime = () => get(liveAnalysis).onTime;
      expect(onTime()).toBe(false);
      host.emit('analysis', frame(94));
      vi.advanceTimersByTime(FRAME_LATE_MS - 1);
      host.emit('analysis', frame(95));
      vi.advanceTimersByTime(FRAME_LATE_MS - 1);
      expect(onTime()).toBe(true);
      vi.advanceTimersByTime(1);
      expect(onTime()).toBe(false);
      host.emit('analysis', frame(96));
      expect(onTime()).toBe(true);
      recording = false;
      await session.checkStatus();
      expect(onTime()).toBe(false);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('overflow status and prediction', () => {
  const status = (seconds: number) => ({ overflow_time_db_a: seconds, overflow_time_per_band: Array(10).fill(seconds) });

  it('overflow times are held only while recording', async () => {
    const stop = overflowStatus.subscribe(() => {});
    await session.checkStatus();
    host.emit('overflow_update', status(3));
    expect(get(overflowTimeDbA)).toBe(0);
    recording = true;
    await session.checkStatus();
    host.emit('overflow_update', status(4));
    expect(get(overflowTimeDbA)).toBe(4);
    recording = false;
    await session.checkStatus();
    expect(get(overflowTimeDbA)).toBe(0);
    stop();
  });

  it.each([
    [12.5, 13],
    [12.49, 12],
    [0.4, 0],
    [null, null],
  ])('a time to limit of %s s is kept as %s', async (sent, kept) => {
    const stop = prediction.subscribe(() => {});
    await settle();
    host.emit('prediction_update', { time_to_limit_db_a: sent, time_to_limit_db_c: null, db_a_rising: true, db_c_rising: null });
    expect(get(prediction)).toEqual({ time_to_limit_db_a: kept, time_to_limit_db_c: null, db_a_rising: true, db_c_rising: null });
    stop();
  });
});
