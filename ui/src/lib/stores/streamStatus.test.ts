import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { reasonText, streamStatusStore, type StreamStatus } from './streamStatus';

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

describe('the stream status', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });
  afterEach(removeFakeHost);

  it('holds the last change and from when it holds, and starts over with a new first subscriber', async () => {
    host.answer('get_stream_validity', true);
    const store = streamStatusStore();
    let seen: StreamStatus | undefined;
    const stop = store.subscribe((s) => (seen = s));
    await settle();
    expect(seen).toMatchObject({ valid: true, reason: null, since: null, isListening: true });
    host.emit('stream_status', { valid: false, reason: 'no_samples', at: '2026-01-01T05:28:20.8+00:00' });
    expect(seen).toMatchObject({ valid: false, reason: 'no_samples', since: new Date('2026-01-01T05:28:20.8Z') });
    stop();
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1);
    expect(get(store)).toMatchObject({ valid: false, reason: null, since: null });
  });
});
