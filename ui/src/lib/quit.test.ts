// The quit confirmation against a small model of the back end's close rule:
// a close is refused while a recording runs or its results are unsaved, and
// the window is then sent "close-requested" with the unsaved flag.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from './testing/fakeHost';
import { session } from './stores/session';
import { uiState } from './stores/uiState';
import { stopAndQuit, watchQuitAction, watchSavingForm, listenForCloseRequests } from './quit';
import { setupPdfGenerationListener, REPORT_DELAY_MS } from './pdfGeneration';

const LIMITS = { db_a_limit: 102, db_c_limit: 118, per_band_limits: Array(10).fill(100) };
const BACKGROUND = { name: null, start_time: '2026-06-01T10:00:00+00:00', folder_path: '', config: { time_ranges: [] }, duration_secs: 5 };

class BackEnd {
  recording = false;
  unsaved = false;
  closed = false;
  refusals = 0;

  constructor(readonly host: FakeHost) {
    host.answer('is_session_active', true);
    host.answer('get_current_limits', LIMITS);
    host.answer('get_active_session_info', BACKGROUND);
    host.answers.set('is_recording_active', () => ({ ok: true, value: this.recording }));
    host.answers.set('stop_recording', () => {
      if (!this.recording) return { ok: false, error: 'No recording active' };
      this.recording = false;
      this.unsaved = true;
      // The back end announces the report road; the page draws it later.
      setTimeout(() => host.emit('generate-pdf', '/sessions/a'), 0);
      return { ok: true, value: { folder_path: '/sessions/a' } };
    });
    host.answers.set('mark_session_saved', () => {
      this.unsaved = false;
      return { ok: true, value: null };
    });
    host.answers.set('plugin:window|close', () => {
      if (!this.recording && !this.unsaved) {
        this.closed = true;
        return { ok: true, value: null };
      }
      // A page that keeps asking is stopped here, so that a test can fail instead of hanging.
      if (++this.refusals <= 20) setTimeout(() => host.emit('close-requested', this.unsaved), 0);
      return { ok: true, value: null };
    });
  }
}

let host: FakeHost;
let backEnd: BackEnd;
let stops: (() => void)[];

async function startQuitHandling() {
  const unlisten = await listenForCloseRequests();
  stops = [watchQuitAction(), watchSavingForm(), () => void unlisten()];
  setupPdfGenerationListener(session.clearPostProcessing);
}

const form = () => {
  const ui = get(uiState);
  if (!ui.isQuitConfirmationModalOpen) return 'closed';
  return ui.quitIsPostProcessing ? 'saving' : 'recording';
};

beforeEach(() => {
  vi.useFakeTimers();
  host = installFakeHost();
  backEnd = new BackEnd(host);
  session.reset();
  uiState.reset();
  stops = [];
});

afterEach(() => {
  stops.forEach((stop) => stop());
  removeFakeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function run(ms = 0) {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(ms / 5);
    await settle();
  }
}

async function closeWindow() {
  host.invoke('plugin:window|close');
  await run();
}

describe('quit confirmation', () => {
  it('closing idle closes at once', async () => {
    await startQuitHandling();
    await session.checkStatus();
    await closeWindow();
    expect(backEnd.closed).toBe(true);
    expect(form()).toBe('closed');
  });

  it('during a recording: Cancel keeps recording and the window open', async () => {
    backEnd.recording = true;
    await startQuitHandling();
    await session.checkStatus();
    await closeWindow();
    expect(form()).toBe('recording');
    uiState.cancelQuit();
    await run(1000);
    expect([form(), backEnd.closed, backEnd.recording, get(uiState).pendingQuitAction]).toEqual(['closed', false, true, undefined]);
  });

  it('Stop & Quit stops recording and capture, shows the saving form and closes once the report is marked saved', async () => {
    backEnd.recording = true;
    await startQuitHandling();
    await session.checkStatus();
    await closeWindow();
    await stopAndQuit();
    await run();
    expect(host.commands()).toEqual(expect.arrayContaining(['stop_recording', 'stop_audio_capture', 'plugin:window|close']));
    expect(form()).toBe('saving');
    expect(backEnd.closed).toBe(false);
    await run(REPORT_DELAY_MS + 100);
    const sent = host.commands();
    expect(sent.indexOf('mark_session_saved')).toBeGreaterThan(sent.indexOf('stop_recording'));
    expect(sent.at(-1)).toBe('plugin:window|close');
    expect([backEnd.closed, form()]).toEqual([true, 'closed']);
  });

  it('a failed stop is ignored and the close request decides', async () => {
    backEnd.recording = true;
    host.refuse('stop_recording', 'No recording active');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await startQuitHandling();
    await stopAndQuit();
    await run();
    expect(console.error).toHaveBeenCalledWith('Error stopping recording:', 'No recording active');
    expect(host.commands()).toEqual(expect.arrayContaining(['stop_audio_capture', 'plugin:window|close']));
    expect(form()).toBe('recording');
  });

  it('a failed capture stop still asks to close once more', async () => {
    host.refuse('stop_audio_capture', 'gone');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await startQuitHandling();
    uiState.confirmQuit('stop');
    await run();
    expect(console.error).toHaveBeenCalledWith('Error during quit:', 'gone');
    expect(backEnd.closed).toBe(true);
  });

  it('closing after a stop, before the report is saved, shows the saving form and closes when it is saved', async () => {
    backEnd.recording = true;
    await startQuitHandling();
    await session.checkStatus();
    await session.stopRecording();
    await closeWindow();
    expect(form()).toBe('saving');
    await run(REPORT_DELAY_MS + 100);
    expect(backEnd.closed).toBe(true);
  });

  it('after a reload between a stop and its report the saving form still lets the window close', async () => {
    // The back end holds unsaved results; the reloaded page has no report in progress and never will.
    backEnd.unsaved = true;
    await startQuitHandling();
    await session.checkStatus();
    await closeWindow();
    await run(1000);
    expect(backEnd.closed).toBe(true);
    expect(backEnd.refusals).toBe(1);
    expect(form()).toBe('closed');
  });

  it('Cancel in the saving form keeps the window open', async () => {
    backEnd.recording = true;
    await startQuitHandling();
    await session.checkStatus();
    await session.stopRecording();
    await closeWindow();
    uiState.cancelQuit();
    await run(REPORT_DELAY_MS + 100);
    expect([form(), backEnd.closed, backEnd.unsaved]).toEqual(['closed', false, false]);
  });
});
