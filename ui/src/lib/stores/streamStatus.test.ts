import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { reasonText, streamStatusStore, type StreamStatus } from './streamStatus';
import { toast, toasts } from '../toast';

describe('the microphone indicator', () => {
  it.each([
    [{ valid: true, reason: 'connected' }, 'Receiving audio data'],
    [{ valid: false, reason: null }, 'Stream not started'],
    [{ valid: false, reason: 'connected' }, 'Receiving audio'],
    [{ valid: false, reason: 'stream_error' }, 'Device error — check connection'],
    [{ valid: false, reason: 'server_lost' }, 'Sound server stopped'],
    [{ valid: false, reason: 'no_samples' }, 'No audio received'],
    [{ valid: false, reason: 'stopped' }, 'Stream stopped'],
    [{ valid: false, reason: 'device_gone' }, 'device_gone'],
  ])('text of %o: %s', (status, text) => {
    expect(reasonText(status)).toBe(text);
  });
});

describe('the stream status and its notices', () => {
  let host: FakeHost;
  // The clock the notices read, set by each step (local time of day).
  let clock = new Date(2026, 0, 1, 22, 0, 0);
  const at = (h: number, m: number, s: number) => (clock = new Date(2026, 0, 1, h, m, s));
  const shown = () => get(toasts).map((t) => [t.type, t.message, t.duration]);

  beforeEach(() => {
    host = installFakeHost();
    for (const t of get(toasts)) toast.dismiss(t.id);
  });
  afterEach(removeFakeHost);

  async function subscribed(validAtStart: boolean) {
    host.answer('get_stream_validity', validAtStart);
    const store = streamStatusStore(() => clock);
    let seen: StreamStatus | undefined;
    const stop = store.subscribe((s) => (seen = s));
    await settle();
    return { status: () => seen!, stop, store };
  }

  it.each([
    ['server_lost', 'error', 'the sound server (PulseAudio or PipeWire) stopped; start it again or log in to the desktop again'],
    ['stream_error', 'error', 'the input device failed or was disconnected; check the device and its cable'],
    ['no_samples', 'warning', 'no audio comes from the input device'],
  ])('a loss (%s) is told with its time and cause until the input is back, then that it is back', async (reason, type, cause) => {
    const { status, stop } = await subscribed(true);
    at(22, 1, 5);
    host.emit('stream_status', { valid: false, reason });
    // Kept (duration 0) while the input stays lost, however long.
    expect(shown()).toEqual([[type, `The audio input is lost since 22:01:05: ${cause}. No level is measured until it is back.`, 0]]);
    expect(status()).toMatchObject({ valid: false, reason, lostSince: clock });

    at(22, 3, 40);
    host.emit('stream_status', { valid: true, reason: 'connected' });
    expect(shown()).toEqual([['success', 'The audio input is back: it was lost from 22:01:05 to 22:03:40.', 0]]);
    expect(status()).toMatchObject({ valid: true, lostSince: null });
    stop();
  });

  it('a first connection is told as such; a stop during a loss closes its notice without saying it is back', async () => {
    const { status, stop, store } = await subscribed(false);
    host.emit('stream_status', { valid: true, reason: 'connected' });
    expect(shown()).toEqual([['success', 'Microphone stream connected', 5000]]);
    for (const t of get(toasts)) toast.dismiss(t.id);

    at(23, 0, 0);
    host.emit('stream_status', { valid: false, reason: 'stream_error' });
    expect(shown()).toHaveLength(1);
    host.emit('stream_status', { valid: false, reason: 'stopped' });
    expect(shown()).toEqual([]);
    expect(status()).toMatchObject({ valid: false, reason: 'stopped', lostSince: null });

    // A loss still under way when the last subscriber goes takes its notice along.
    host.emit('stream_status', { valid: true, reason: 'connected' });
    host.emit('stream_status', { valid: false, reason: 'server_lost' });
    stop();
    expect(shown().filter(([type]) => type === 'error')).toEqual([]);
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1);
    // A new first subscriber starts from the initial status again.
    expect(get(store)).toMatchObject({ valid: false, reason: null, lostSince: null });
  });
});
