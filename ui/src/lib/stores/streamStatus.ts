// The capture stream's status, and the notifications of its changes.
import { readable } from 'svelte/store';
import { invoke } from '../ipc';
import type { StreamStatusEvent } from '../contract';
import { subscribeWhile } from '../subscription';
import { toast } from '../toast';
import { markStartup } from '../startupMarks';

export interface StreamStatus {
  valid: boolean;
  reason: string | null;
  isListening: boolean;
}

/** The notification for a change of validity, or null. Unknown earlier validity: none. */
export function streamNotification(
  previous: boolean | null,
  event: StreamStatusEvent,
): { type: 'success' | 'error' | 'warning'; message: string } | null {
  if (previous === null) return null;
  if (event.valid && !previous) return { type: 'success', message: 'Microphone stream connected' };
  if (!event.valid && previous) {
    if (event.reason === 'stream_error') return { type: 'error', message: 'Microphone stream error — check your device connection' };
    if (event.reason === 'no_samples') return { type: 'warning', message: 'No audio received from microphone' };
  }
  return null;
}

const initial = (): StreamStatus => ({ valid: false, reason: null, isListening: false });

export const streamStatus = readable<StreamStatus>(initial(), (set) => {
  let current = initial();
  let previous: boolean | null = null;
  let ended = false;
  const put = (patch: Partial<StreamStatus>) => {
    current = { ...current, ...patch };
    set(current);
  };

  invoke('get_stream_validity').then(
    (valid) => {
      if (ended) return;
      previous = valid;
      put({ valid });
    },
    () => {},
  );
  const stop = subscribeWhile(
    'stream_status',
    ({ payload }) => {
      if (payload.valid) markStartup('first-samples');
      put({ valid: payload.valid, reason: payload.reason });
      const note = streamNotification(previous, payload);
      if (note) toast[note.type](note.message);
      previous = payload.valid;
    },
    'Failed to listen for stream status:',
  );
  put({ isListening: true });

  return () => {
    ended = true;
    stop();
    set(initial());
  };
});

/** The indicator's second tooltip line. */
export function reasonText(status: Pick<StreamStatus, 'valid' | 'reason'>): string {
  if (status.valid) return 'Receiving audio data';
  switch (status.reason) {
    case null:
      return 'Stream not started';
    case 'connected':
      return 'Receiving audio';
    case 'stream_error':
      return 'Device error — check connection';
    case 'no_samples':
      return 'No audio received';
    case 'stopped':
      return 'Stream stopped';
    default:
      return status.reason;
  }
}
