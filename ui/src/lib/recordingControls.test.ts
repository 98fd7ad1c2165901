import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from './testing/fakeHost';
import { createRecordingControls } from './recordingControls';
import { session } from './stores/session';
import { PATH_NOTICE_MS, toast, toasts } from './toast';
import { uiState } from './stores/uiState';

const LIMITS = { db_a_limit: 100, db_c_limit: 115, per_band_limits: Array(10).fill(90) };
let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  host.answer('get_current_limits', LIMITS);
  host.answer('get_active_session_info', {
    name: 'Gig',
    start_time: 't',
    folder_path: '/s/Gig',
    config: { time_ranges: [] },
    duration_secs: 0,
  });
  host.answer('start_recording', '/s/Gig');
  host.answer('stop_recording', { folder_path: '/s/Gig_2026-06-01_20-00-00' });
  session.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  for (const t of get(toasts)) toast.dismiss(t.id);
});

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

const shown = () => get(toasts).map((t) => [t.type, t.message, t.duration]);

describe('Record', () => {
  it('a double click sends one start_recording', async () => {
    const controls = createRecordingControls();
    controls.setTitle('Gig');
    await Promise.all([controls.record(), controls.record()]);
    expect(host.commands().filter((c) => c === 'start_recording')).toHaveLength(1);
    expect(host.calls.find((c) => c.cmd === 'start_recording')?.args).toEqual({ name: 'Gig' });
    expect(get(session)).toMatchObject({ isRecording: true, isActive: true, currentLimits: LIMITS });
    expect([get(controls).title, get(controls).starting]).toEqual(['', false]);
    expect(shown()).toEqual([['success', 'Recording started successfully', 5000]]);
  });

  it('an empty title starts with a null name', async () => {
    await createRecordingControls().record();
    expect(host.calls.find((c) => c.cmd === 'start_recording')?.args).toEqual({ name: null });
  });

  it('a start refused for want of input opens the input device dialog; other refusals do not', async () => {
    const cases = [
      ['No input device is running: choose one under Configure.', true],
      ['Recording already active', false],
    ] as const;
    for (const [refusal, opens] of cases) {
      uiState.update((s) => ({ ...s, isSettingsModalOpen: false }));
      for (const t of get(toasts)) toast.dismiss(t.id);
      host.refuse('start_recording', refusal);
      await createRecordingControls().record();
      expect(shown()).toEqual([['error', refusal, 7000]]);
      expect(get(uiState).isSettingsModalOpen).toBe(opens);
      expect(get(session).isRecording).toBe(false);
    }
  });

  it('a refused start shows the back end text for 7 s and keeps the title', async () => {
    host.refuse('start_recording', 'Recording already active');
    const controls = createRecordingControls();
    controls.setTitle('Gig');
    await controls.record();
    expect(shown()).toEqual([['error', 'Recording already active', 7000]]);
    expect(get(controls)).toEqual({ title: 'Gig', starting: false, stopping: false });
    expect(get(session).isRecording).toBe(false);
  });
});

describe('Stop Recording', () => {
  it('names the session folder and leaves the report in progress', async () => {
    const controls = createRecordingControls();
    await controls.record();
    for (const t of get(toasts)) toast.dismiss(t.id);
    await Promise.all([controls.stop(), controls.stop()]);
    expect(host.commands().filter((c) => c === 'stop_recording')).toHaveLength(1);
    // It names a path: it stays long enough to read or copy it.
    expect(shown()).toEqual([['success', 'Recording stopped. Saved to: /s/Gig_2026-06-01_20-00-00', PATH_NOTICE_MS]]);
    expect(get(session)).toMatchObject({ isRecording: false, isPostProcessing: true });
  });

  it("the last recording's notices go by themselves, or when the next recording starts", async () => {
    vi.useFakeTimers();
    try {
      const controls = createRecordingControls();
      await controls.record();
      for (const t of get(toasts)) toast.dismiss(t.id);
      await controls.stop();
      vi.advanceTimersByTime(PATH_NOTICE_MS);
      expect(shown()).toEqual([]);

      // What was not kept stays until it is closed, or until the next recording starts.
      host.answer('stop_recording', { folder_path: '/s/Gig', not_kept: ['overflow_1.wav'] });
      await controls.record();
      for (const t of get(toasts)) toast.dismiss(t.id);
      await controls.stop();
      toast.info('another notice', 0);
      vi.advanceTimersByTime(10 * PATH_NOTICE_MS);
      expect(shown().map(([type]) => type)).toEqual(['error', 'info']);
      await controls.record();
      expect(shown()).toEqual([
        ['info', 'another notice', 0],
        ['success', 'Recording started successfully', 5000],
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('what could not be kept stays on screen with the folder until it is closed', async () => {
    host.answer('stop_recording', {
      folder_path: '/s/Gig',
      not_kept: [
        "12 rows of '/s/Gig/session_data.csv' could not be written (Failed to write CSV row: No space left on device (os error 28))",
        'Overflow clip left out of the session: overflow_1.wav: Failed to create normalized WAV: No space left on device (os error 28)',
      ],
    });
    const controls = createRecordingControls();
    await controls.record();
    for (const t of get(toasts)) toast.dismiss(t.id);
    await controls.stop();
    expect(shown()).toEqual([
      [
        'error',
        "Recording stopped. Saved to: /s/Gig. Not kept: 12 rows of '/s/Gig/session_data.csv' could not be written (Failed to write CSV row: No space left on device (os error 28)); Overflow clip left out of the session: overflow_1.wav: Failed to create normalized WAV: No space left on device (os error 28)",
        0,
      ],
    ]);
  });

  it('does nothing while no recording runs; a refusal shows its text for 5 s', async () => {
    const controls = createRecordingControls();
    await controls.stop();
    expect(host.commands()).toEqual([]);
    await controls.record();
    for (const t of get(toasts)) toast.dismiss(t.id);
    host.refuse('stop_recording', new Error('No recording active'));
    await controls.stop();
    await settle();
    expect(shown()).toEqual([['error', 'No recording active', 5000]]);
    expect(get(session).isRecording).toBe(true);
  });
});
