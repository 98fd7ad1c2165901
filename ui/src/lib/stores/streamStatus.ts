// The capture stream's status.
import { readable } from 'svelte/store';
import { invoke } from '../ipc';
import { subscribeWhile } from '../subscription';
import { markStartup } from '../startupMarks';

export interface StreamStatus {
  valid: boolean;
  reason: string | null;
  isListening: boolean;
  /**
   * From when the last reported change holds, as the session records it (the
   * end of the last second heard, or the first sample heard again); null
   * before the first report.
   */
  since: Date | null;
}

const initial = (): StreamStatus => ({ valid: false, reason: null, isListening: false, since: null });

/** The capture stream's status; what a person is told of its changes is lib/stores/measuring's. */
export function streamStatusStore() {
  return readable<StreamStatus>(initial(), (set) => {
    let current = initial();
    let ended = false;
    const put = (patch: Partial<StreamStatus>) => {
      current = { ...current, ...patch };
      set(current);
    };

    invoke('get_stream_validity').then(
      (valid) => {
        if (!ended) put({ valid });
      },
      () => {},
    );
    const stop = subscribeWhile(
      'stream_status',
      ({ payload }) => {
        if (payload.valid) markStartup('first-samples');
        put({ valid: payload.valid, reason: payload.reason, since: new Date(payload.at) });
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
}

export const streamStatus = streamStatusStore();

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
    case 'server_lost':
      return 'Sound server stopped';
    case 'no_samples':
      return 'No audio received';
    case 'stopped':
      return 'Stream stopped';
    default:
      return status.reason;
  }
}
