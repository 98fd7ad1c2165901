import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getCurrentWindow, invoke, listen, type HostBridge } from './ipc';
import { FakeHost } from './testing/fakeHost';

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost();
  (globalThis as { __TARVO_IPC__?: HostBridge }).__TARVO_IPC__ = host;
});

afterEach(() => {
  delete (globalThis as { __TARVO_IPC__?: HostBridge }).__TARVO_IPC__;
});

describe('invoke', () => {
  it.each([
    { cmd: 'get_app_config', args: undefined, sent: {}, answer: { danger_limit_a: 100 } },
    { cmd: 'save_venue_info', args: { venueName: 'Hall', roomName: 'A' }, sent: { venueName: 'Hall', roomName: 'A' }, answer: null },
    { cmd: 'is_admin_authenticated', args: {}, sent: {}, answer: false },
    { cmd: 'read_audio_file', args: new Uint8Array([1, 2, 3]), sent: new Uint8Array([1, 2, 3]), answer: [1, 2, 3] },
  ])('sends $cmd with its arguments and resolves with the answer', async ({ cmd, args, sent, answer }) => {
    host.answers.set(cmd, { ok: true, value: answer });
    // Shapes the contract rules out (raw bytes) too: the bridge carries them unchanged.
    const anyInvoke = invoke as (cmd: string, args?: unknown) => Promise<unknown>;
    await expect(anyInvoke(cmd, args)).resolves.toEqual(answer);
    expect(host.calls).toEqual([{ cmd, args: sent }]);
  });

  it('rejects with the back end error text unchanged', async () => {
    host.answers.set('save_venue_info', { ok: false, error: 'Failed to write config file: disk full' });
    await expect(invoke('save_venue_info', { venueName: 'x', roomName: 'y' })).rejects.toBe('Failed to write config file: disk full');
  });

  it('rejects instead of throwing when the page runs without the host', async () => {
    delete (globalThis as { __TARVO_IPC__?: HostBridge }).__TARVO_IPC__;
    const call = invoke('greet', { name: 'x' });
    await expect(call).rejects.toThrow('The host bridge is not available');
  });
});

describe('listen', () => {
  it('subscribes for every window, delivers payloads and unsubscribes once', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('analysis', (e) => seen.push(e.payload));

    const [listenCall] = host.calls;
    expect(listenCall).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'analysis', target: { kind: 'Any' }, handler: 1 },
    });

    host.emit('analysis', 42);
    host.emit('stream_status', 'connected');
    expect(seen).toEqual([42]);

    await unlisten();
    await unlisten();
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'analysis', eventId: 100 } },
    ]);
    host.emit('analysis', 43);
    expect(seen).toEqual([42]);
    expect(host.callbacks.size).toBe(0);
  });

  it('keeps separate subscriptions to one event apart', async () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await listen('limits_changed', (e) => first.push(e.payload));
    await listen('limits_changed', (e) => second.push(e.payload));

    host.emit('limits_changed', 'a');
    await stopFirst();
    host.emit('limits_changed', 'b');
    expect(first).toEqual(['a']);
    expect(second).toEqual(['a', 'b']);
  });

  it('drops the handler and rejects when the host refuses the subscription', async () => {
    host.answers.set('plugin:event|listen', {
      ok: false,
      error: 'Command plugin:event|listen not allowed by ACL',
    });
    await expect(listen('analysis', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(host.callbacks.size).toBe(0);
  });

  it('drops the handler even when the host fails the unsubscription', async () => {
    const unlisten = await listen('analysis', () => {});
    host.answers.set('plugin:event|unlisten', { ok: false, error: 'gone' });
    await expect(unlisten()).rejects.toBe('gone');
    expect(host.callbacks.size).toBe(0);
  });
});

describe('current window', () => {
  it('listens only to events addressed to it and asks the host to close it', async () => {
    const window = getCurrentWindow();
    expect(window.label).toBe('main');
    const seen: boolean[] = [];
    await window.listen('close-requested', (e) => seen.push(e.payload));
    host.emit('close-requested', true);
    await window.close();

    expect(seen).toEqual([true]);
    expect(host.calls).toEqual([
      {
        cmd: 'plugin:event|listen',
        args: { event: 'close-requested', target: { kind: 'WebviewWindow', label: 'main' }, handler: 1 },
      },
      { cmd: 'plugin:window|close', args: {} },
    ]);
  });
});
