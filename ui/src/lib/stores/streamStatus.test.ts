import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { reasonText, streamNotification, streamStatus } from './streamStatus';
import { toast, toasts } from '../toast';

describe('stream status notifications', () => {
  it.each([
    { previous: null, valid: true, reason: 'connected', note: null },
    { previous: false, valid: true, reason: 'connected', note: ['success', 'Microphone stream connected'] },
    { previous: true, valid: true, reason: 'connected', note: null },
    { previous: true, valid: false, reason: 'no_samples', note: ['warning', 'No audio received from microphone'] },
    { previous: true, valid: false, reason: 'stream_error', note: ['error', 'Microphone stream error — check your device connection'] },
    { previous: true, valid: false, reason: 'stopped', note: null },
    { previous: false, valid: false, reason: 'no_samples', note: null },
  ])('$previous then $valid ($reason)', ({ previous, valid, reason, note }) => {
    const seen = streamNotification(previous, { valid, reason });
    expect(seen && [seen.type, seen.message]).toEqual(note);
  });

  it.each([
    [{ valid: true, reason: 'connected' }, 'Receiving audio data'],
    [{ valid: false, reason: null }, 'Stream not started'],
    [{ valid: false, reason: 'connected' }, 'Receiving audio'],
    [{ valid: false, reason: 'stream_error' }, 'Device error — check connection'],
    [{ valid: false, reason: 'no_samples' }, 'No audio received'],
    [{ valid: false, reason: 'stopped' }, 'Stream stopped'],
    [{ valid: false, reason: 'device_gone' }, 'device_gone'],
  ])('indicator text of %o: %s', (status, text) => {
    expect(reasonText(status)).toBe(text);
  });
});

describe('streamStatus store', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    for (const t of get(toasts)) toast.dismiss(t.id);
  });
  afterEach(removeFakeHost);

  it('starts from the back end validity, notifies each change once and resets when left', async () => {
    host.answer('get_stream_validity', false);
    let seen: unknown;
    const stop = streamStatus.subscribe((s) => (seen = s));
    await settle();
    for (const [valid, reason] of [
      [true, 'connected'],
      [false, 'no_samples'],
      [false, 'no_samples'],
      [false, 'stopped'],
      [true, 'connected'],
    ] as const) {
      host.emit('stream_status', { valid, reason });
    }
    expect(seen).toEqual({ valid: true, reason: 'connected', isListening: true });
    expect(get(toasts).map((t) => t.message)).toEqual([
      'Microphone stream connected',
      'No audio received from microphone',
      'Microphone stream connected',
    ]);
    stop();
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1);
    // A new first subscriber starts from the initial status again.
    expect(get(streamStatus)).toMatchObject({ valid: false, reason: null });
  });
});
