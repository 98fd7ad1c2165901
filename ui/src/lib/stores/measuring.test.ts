import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { BACK_NOTICE_MS, START_GRACE_MS, measuringAgainText, notMeasuredNotice, watchMeasuring, type Cause } from './measuring';
import { FOLLOW_DEVICES_MS, audioDevices } from '../devices/audioDevices';
import { uiState } from './uiState';
import { toast, toasts } from '../toast';
import { watchQuitAction } from '../quit';

// Local times of day on one date, as the back end sends them (RFC 3339, UTC).
const local = (h: number, m: number, s: number, ms = 0) => new Date(2026, 0, 1, h, m, s, ms);
const stamp = (d: Date) => d.toISOString();
const SERVER_DOWN =
  "Failed to auto-start audio capture: Failed to enumerate input devices: No PulseAudio-compatible sound server is running; one starts with the desktop session, or by hand with 'pulseaudio --start' (PulseAudio) or 'systemctl --user start pipewire-pulse' (PipeWire)";

describe('the notice while no level is measured', () => {
  const since = local(5, 28, 20, 800);
  it.each<[Cause, string, string | null]>([
    [
      { kind: 'server_lost' },
      'No level is measured since 05:28:20: the sound server (PulseAudio or PipeWire) stopped. Start it again, or log in to the desktop again; measuring resumes by itself once it is back.',
      null,
    ],
    [
      { kind: 'stream_error' },
      'No level is measured since 05:28:20: the input device failed or was disconnected. Check the device and its cable; measuring resumes by itself once it is back.',
      null,
    ],
    [
      { kind: 'no_samples' },
      'No level is measured since 05:28:20: no audio comes from the input device. Check that it is connected, switched on and not muted; measuring resumes by itself once it is back.',
      null,
    ],
    [
      { kind: 'stopped' },
      'No level is measured since 05:28:20: the input was stopped (a calibration stops it). Press "Start measuring" to measure with it again.',
      'start',
    ],
    [
      { kind: 'failed', text: SERVER_DOWN },
      "No level is measured since 05:28:20: the input could not be started. No PulseAudio-compatible sound server is running; one starts with the desktop session, or by hand with 'pulseaudio --start' (PulseAudio) or 'systemctl --user start pipewire-pulse' (PipeWire). Then press \"Start measuring\".",
      'start',
    ],
    [{ kind: 'no_device' }, 'No level is measured since 05:28:20: no input device is chosen. Choose one to start measuring.', 'choose'],
  ])('%o: why, since when and what to do', (cause, message, action) => {
    expect(notMeasuredNotice(cause, since)).toMatchObject({ message, action });
  });
});

describe('the notice once measuring resumes', () => {
  // The length is what the two shown times give, whatever the milliseconds behind them.
  it.each<[Date, Date, string]>([
    [local(10, 24, 28, 900), local(10, 25, 2, 100), 'from 10:24:28 to 10:25:02 (34 s)'],
    [local(10, 1, 33, 600), local(10, 2, 6, 400), 'from 10:01:33 to 10:02:06 (33 s)'],
    [local(10, 1, 33, 0), local(10, 2, 6, 999), 'from 10:01:33 to 10:02:06 (33 s)'],
    [local(23, 59, 59, 500), local(0, 0, 0, 400), 'from 23:59:59 to 00:00:00 (1 s)'],
  ])('%o to %o: %s', (since, back, span) => {
    // (the last case's end falls on the next day)
    const end = back < since ? new Date(back.getTime() + 86_400_000) : back;
    expect(measuringAgainText(since, end)).toContain(`no level was measured ${span}.`);
  });
});

describe('watching what is measured', () => {
  let host: FakeHost;
  let stop: () => void;
  const shown = () =>
    get(toasts).map((t) => ({
      type: t.type,
      message: t.message,
      duration: t.duration,
      closable: t.closable,
      action: t.action?.label ?? null,
    }));
  const messages = () => get(toasts).map((t) => t.message);
  /** A notice that no level is measured, as `shown` lists it. */
  const notice = (type: string, cause: Cause, since: Date, action: string | null) => ({
    type,
    message: notMeasuredNotice(cause, since).message,
    duration: 0,
    closable: false,
    action,
  });
  const status = (valid: boolean, reason: string, at: Date) => host.emit('stream_status', { valid, reason, at: stamp(at) });

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.setSystemTime(local(22, 0, 0));
    host = installFakeHost();
    host.answer('get_stream_validity', false);
    host.answer('list_audio_input_devices', []);
    host.answer('get_calibration_status', true);
    await audioDevices.selectInputDevice(null);
    stop = watchMeasuring();
    await settle();
  });
  afterEach(() => {
    stop();
    for (const t of get(toasts)) toast.dismiss(t.id);
    removeFakeHost();
    vi.useRealTimers();
  });

  it("a loss is told from the record's own time until the input is back, then replaced in its place by the gap, which goes by itself", async () => {
    status(true, 'connected', local(5, 28, 0));
    for (const t of get(toasts)) toast.dismiss(t.id);
    toast.info('before', 0);
    status(false, 'no_samples', local(5, 28, 20, 800));
    toast.info('after', 0);
    expect(shown()[1]).toEqual({
      type: 'warning',
      message: notMeasuredNotice({ kind: 'no_samples' }, local(5, 28, 20)).message,
      duration: 0,
      closable: false,
      action: null,
    });
    vi.advanceTimersByTime(3_600_000);
    expect(messages()[1]).toMatch(/^No level is measured since 05:28:20: no audio comes/);

    status(true, 'connected', local(5, 28, 26, 200));
    expect(messages()).toEqual([
      'before',
      'Measuring again since 05:28:26: no level was measured from 05:28:20 to 05:28:26 (6 s).',
      'after',
    ]);
    expect(shown()[1]).toMatchObject({ type: 'success', duration: BACK_NOTICE_MS, closable: true });
    vi.advanceTimersByTime(BACK_NOTICE_MS);
    expect(messages()).toEqual(['before', 'after']);
  });

  it('input back at the instant it was lost (the program held still, every buffer late but whole) leaves no notice', async () => {
    status(true, 'connected', local(11, 2, 0));
    for (const t of get(toasts)) toast.dismiss(t.id);
    toast.info('before', 0);
    status(false, 'no_samples', local(11, 2, 45, 300));
    status(true, 'connected', local(11, 2, 45, 300));
    expect(messages()).toEqual(['before']);
    vi.advanceTimersByTime(BACK_NOTICE_MS);
    expect(messages()).toEqual(['before']);

    // A loss of any length after it is told as before.
    status(false, 'no_samples', local(11, 3, 10, 300));
    status(true, 'connected', local(11, 3, 10, 800));
    expect(messages()).toEqual(['before', 'Measuring again since 11:03:10: no level was measured from 11:03:10 to 11:03:10 (0 s).']);
  });

  it('a start refused as no sound server runs is told until a start from the notice measures', async () => {
    host.refuse('auto_start_audio_capture', SERVER_DOWN);
    await expect(audioDevices.autoStartCapture()).rejects.toBe(SERVER_DOWN);
    expect(shown()).toEqual([
      {
        type: 'error',
        message: notMeasuredNotice({ kind: 'failed', text: SERVER_DOWN }, local(22, 0, 0)).message,
        duration: 0,
        closable: false,
        action: 'Start measuring',
      },
    ]);

    // Still down: the same notice, from the same time.
    get(toasts)[0].action!.run();
    await settle();
    expect(messages()).toEqual([notMeasuredNotice({ kind: 'failed', text: SERVER_DOWN }, local(22, 0, 0)).message]);

    host.answer('auto_start_audio_capture', 'stream-1');
    host.answer('get_stream_status', { stream_id: 'stream-1', device_name: 'Mic' });
    get(toasts)[0].action!.run();
    await settle();
    status(true, 'connected', local(22, 5, 0));
    expect(messages()).toEqual(['Measuring again since 22:05:00: no level was measured from 22:00:00 to 22:05:00 (5 min 0 s).']);
  });

  it('a capture stopped (a calibration) is told with the way back to measuring', async () => {
    host.answer('list_audio_input_devices', [{ name: 'Mic' }]);
    await audioDevices.selectInputDevice({ name: 'Mic' } as never);
    status(true, 'connected', local(21, 0, 0));
    for (const t of get(toasts)) toast.dismiss(t.id);
    status(false, 'stopped', local(21, 10, 4, 500));
    expect(shown()).toEqual([notice('warning', { kind: 'stopped' }, local(21, 10, 4), 'Start measuring')]);
    host.answer('start_audio_capture', 'stream-2');
    get(toasts)[0].action!.run();
    await settle();
    expect(host.calls.find((c) => c.cmd === 'start_audio_capture')?.args).toEqual({ deviceName: 'Mic' });
    status(true, 'connected', local(21, 10, 40));
    expect(messages()).toEqual(['Measuring again since 21:10:40: no level was measured from 21:10:04 to 21:10:40 (36 s).']);
  });

  it('a change of device tells no gap; a start that stays silent is told from when it was made', async () => {
    status(true, 'connected', local(21, 0, 0));
    for (const t of get(toasts)) toast.dismiss(t.id);
    host.answer('start_audio_capture', 'stream-3');
    const started = audioDevices.startCapture('Other');
    status(false, 'stopped', local(21, 0, 5));
    await started;
    status(true, 'connected', local(21, 0, 6));
    expect(messages()).toEqual(['Microphone stream connected']);
    for (const t of get(toasts)) toast.dismiss(t.id);

    vi.setSystemTime(local(21, 30, 0));
    const silent = audioDevices.startCapture('Quiet');
    status(false, 'stopped', local(21, 29, 59));
    await silent;
    vi.advanceTimersByTime(START_GRACE_MS - 1);
    expect(messages()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual([notMeasuredNotice({ kind: 'silent' }, local(21, 29, 59)).message]);
  });

  it('the input stopped by "Stop & Quit" is no loss to tell; a stop after a later start is told again', async () => {
    const stopQuit = watchQuitAction();
    host.answer('stop_audio_capture', null);
    host.answer('plugin:window|close', null);
    status(true, 'connected', local(21, 0, 0));
    for (const t of get(toasts)) toast.dismiss(t.id);
    uiState.confirmQuit('stop');
    await settle();
    expect(host.commands()).toContain('stop_audio_capture');
    status(false, 'stopped', local(21, 0, 3));
    expect(messages()).toEqual([]);
    stopQuit();

    host.answer('start_audio_capture', 'stream-4');
    await audioDevices.startCapture('Mic');
    status(true, 'connected', local(21, 1, 0));
    for (const t of get(toasts)) toast.dismiss(t.id);
    status(false, 'stopped', local(21, 2, 0));
    expect(messages()).toEqual([notMeasuredNotice({ kind: 'stopped' }, local(21, 2, 0)).message]);
  });

  it('a first start without a sound server names it; the notice and the choice follow the server coming and going', async () => {
    const listDown = 'Failed to enumerate input devices: ' + SERVER_DOWN.split('Failed to enumerate input devices: ')[1];
    const serverNotice = notMeasuredNotice({ kind: 'failed', text: listDown }, local(22, 0, 0)).message;
    uiState.update((s) => ({ ...s, isSettingsModalOpen: false }));
    host.answer('auto_start_audio_capture', null);
    host.refuse('list_audio_input_devices', listDown);
    await expect(audioDevices.autoStartCapture()).rejects.toBe(listDown);
    expect(shown()).toEqual([notice('error', { kind: 'failed', text: listDown }, local(22, 0, 0), 'Start measuring')]);
    expect(serverNotice).toMatch(/: the input could not be started\. No PulseAudio-compatible sound server is running; /);
    await vi.advanceTimersByTimeAsync(5 * FOLLOW_DEVICES_MS);
    expect(messages()).toEqual([serverNotice]);

    // A sound server starts: no device chosen is what holds now, and the choice opens by itself.
    host.answer('list_audio_input_devices', [{ name: 'Mic' }]);
    await vi.advanceTimersByTimeAsync(FOLLOW_DEVICES_MS);
    expect(shown()).toEqual([notice('error', { kind: 'no_device' }, local(22, 0, 0), 'Choose input device')]);
    expect(get(uiState).isSettingsModalOpen).toBe(true);

    // It stops again: the sound server is the cause told once more, from the same time.
    host.refuse('list_audio_input_devices', listDown);
    await vi.advanceTimersByTimeAsync(FOLLOW_DEVICES_MS);
    expect(messages()).toEqual([serverNotice]);
  });

  it('with no device to start, the notice opens the choice', async () => {
    host.answer('auto_start_audio_capture', null);
    expect(await audioDevices.autoStartCapture()).toBeNull();
    expect(shown()).toEqual([
      {
        type: 'error',
        message: notMeasuredNotice({ kind: 'no_device' }, local(22, 0, 0)).message,
        duration: 0,
        closable: false,
        action: 'Choose input device',
      },
    ]);
    get(toasts)[0].action!.run();
    expect(get(uiState).isSettingsModalOpen).toBe(true);
  });
});
