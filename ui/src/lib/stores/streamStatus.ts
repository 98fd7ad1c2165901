// The capture stream's status, and the notifications of its changes.
import { readable } from 'svelte/store';
import { invoke } from '../ipc';
import { subscribeWhile } from '../subscription';
import { toast } from '../toast';
import { markStartup } from '../startupMarks';
import { clockTime } from '../format';

export interface StreamStatus {
  valid: boolean;
  reason: string | null;
  isListening: boolean;
  /** When the running input was lost, while it stays lost; null otherwise. */
  lostSince: Date | null;
}

// What a person is told caused the loss, by the back end's reason.
const lossCauses = new Map([
  ['server_lost', 'the sound server (PulseAudio or PipeWire) stopped; start it again or log in to the desktop again'],
  ['stream_error', 'the input device failed or was disconnected; check the device and its cable'],
  ['no_samples', 'no audio comes from the input device'],
]);

/** Whether a stream status reason means the running input was lost. */
export const isLoss = (reason: string | null): reason is string => reason !== null && lossCauses.has(reason);

/** The notice kept while the input is lost: since when and why. */
export function lossNotice(reason: string, since: Date): { type: 'error' | 'warning'; message: string } {
  return {
    type: reason === 'no_samples' ? 'warning' : 'error',
    message: `The audio input is lost since ${clockTime(since)}: ${lossCauses.get(reason)}. No level is measured until it is back.`,
  };
}

/** The notice once the input is back. */
export const backNotice = (since: Date, back: Date): string =>
  `The audio input is back: it was lost from ${clockTime(since)} to ${clockTime(back)}.`;

const initial = (): StreamStatus => ({ valid: false, reason: null, isListening: false, lostSince: null });

/**
 * The capture stream's status. A loss of the running input is told by a
 * notice that stays until the input is back (or capture is stopped), and is
 * then replaced by one that says so; `now` is the clock the times are read
 * from.
 */
export function streamStatusStore(now: () => Date = () => new Date()) {
  return readable<StreamStatus>(initial(), (set) => {
    let current = initial();
    let previous: boolean | null = null;
    let lossToast: string | null = null;
    let ended = false;
    const put = (patch: Partial<StreamStatus>) => {
      current = { ...current, ...patch };
      set(current);
    };
    const closeLossNotice = () => {
      if (lossToast !== null) toast.dismiss(lossToast);
      lossToast = null;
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
        let lostSince = current.lostSince;
        if (payload.valid && lostSince !== null) {
          closeLossNotice();
          // Kept too: it tells of a gap in what was measured.
          toast.success(backNotice(lostSince, now()), 0);
          lostSince = null;
        } else if (payload.valid && previous === false) {
          toast.success('Microphone stream connected');
        } else if (!payload.valid && isLoss(payload.reason) && previous !== null) {
          lostSince ??= now();
          closeLossNotice();
          const note = lossNotice(payload.reason, lostSince);
          lossToast = toast[note.type](note.message, 0);
        } else if (!payload.valid && lostSince !== null) {
          // Capture stopped while the input was lost: nothing to wait for.
          closeLossNotice();
          lostSince = null;
        }
        put({ valid: payload.valid, reason: payload.reason, lostSince });
        previous = payload.valid;
      },
      'Failed to listen for stream status:',
    );
    put({ isListening: true });

    return () => {
      ended = true;
      stop();
      closeLossNotice();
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
