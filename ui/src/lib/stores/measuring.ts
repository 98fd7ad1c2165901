// Whether a level is measured, and the one notice that says so while none is:
// why, since when and what to do. It stays until measuring resumes, and is
// then replaced in its place by one that tells the gap, which goes by itself.
import { get } from 'svelte/store';
import { streamStatus, type StreamStatus } from './streamStatus';
import { audioDevices, captureStarts, type CaptureStart } from '../devices/audioDevices';
import { openSettingsModal } from '../dialogs';
import { toast, type ToastType } from '../toast';
import { clockTime } from '../format';

/** Why no level is measured. */
export type Cause =
  { kind: 'server_lost' | 'stream_error' | 'no_samples' | 'stopped' | 'silent' | 'no_device' } | { kind: 'failed'; text: string };

/** What the notice offers to do: start the input again, or choose one. */
export type NoticeAction = 'start' | 'choose' | null;

// The back end's wrappers around the cause of a refused start.
const START_WRAPPERS = [
  'Failed to auto-start audio capture: ',
  'Audio stream failed to initialize: ',
  'Failed to enumerate input devices: ',
];

/** The cause of a refused start as a person reads it: the back end's text without its wrappers. */
export function startFailureCause(text: string): string {
  let cause = text;
  for (let changed = true; changed;) {
    changed = false;
    for (const wrapper of START_WRAPPERS) {
      if (cause.startsWith(wrapper)) {
        cause = cause.slice(wrapper.length);
        changed = true;
      }
    }
  }
  return cause.replace(/\.$/, '');
}

const WHY: Record<Exclude<Cause['kind'], 'failed'>, string> = {
  server_lost: 'the sound server (PulseAudio or PipeWire) stopped. Start it again, or log in to the desktop again',
  stream_error: 'the input device failed or was disconnected. Check the device and its cable',
  no_samples: 'no audio comes from the input device. Check that it is connected, switched on and not muted',
  silent: 'the input device was started but no audio comes from it. Check that it is connected, switched on and not muted',
  stopped: 'the input was stopped (a calibration stops it). Press "Start measuring" to measure with it again',
  no_device: 'no input device is chosen. Choose one to start measuring',
};

// Causes the back end recovers from by itself once the input is there again.
const RECOVERS = new Set<Cause['kind']>(['server_lost', 'stream_error', 'no_samples', 'silent']);

/** The notice while no level is measured, since `since`. */
export function notMeasuredNotice(cause: Cause, since: Date): { type: ToastType; message: string; action: NoticeAction } {
  const head = `No level is measured since ${clockTime(since)}: `;
  if (cause.kind === 'failed') {
    return {
      type: 'error',
      message: `${head}the input could not be started. ${startFailureCause(cause.text)}. Then press "Start measuring".`,
      action: 'start',
    };
  }
  const tail = RECOVERS.has(cause.kind) ? '; measuring resumes by itself once it is back.' : '.';
  return {
    type: cause.kind === 'no_samples' || cause.kind === 'silent' || cause.kind === 'stopped' ? 'warning' : 'error',
    message: `${head}${WHY[cause.kind]}${tail}`,
    action: cause.kind === 'no_device' ? 'choose' : RECOVERS.has(cause.kind) ? null : 'start',
  };
}

/** A length of time in whole seconds: "6 s", "2 min 5 s", "1 h 2 min". */
export function spanText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

/** The whole second an instant falls in, as the notices show it. */
const shownSecond = (at: Date): number => Math.floor(at.getTime() / 1000);

/**
 * The notice once measuring resumes at `back` after nothing was measured from
 * `since`; the length is the one the two shown times give.
 */
export const measuringAgainText = (since: Date, back: Date): string =>
  `Measuring again since ${clockTime(back)}: no level was measured from ${clockTime(since)} to ${clockTime(back)} ` +
  `(${spanText(shownSecond(back) - shownSecond(since))}).`;

/** How long a started input may take to deliver its first samples before it is told silent. */
export const START_GRACE_MS = 5000;
/** How long the notice that measuring resumed stays. */
export const BACK_NOTICE_MS = 10000;

// Reasons of the back end for which no level is measured.
const LOSSES = new Set(['server_lost', 'stream_error', 'no_samples', 'stopped']);

/** Starts the input again with the chosen device, else the remembered one; without either, the choice opens. */
async function startMeasuring(): Promise<void> {
  const chosen = get(audioDevices).selectedInputDevice?.name;
  try {
    if (chosen) await audioDevices.startCapture(chosen);
    else if ((await audioDevices.autoStartCapture()) === null) openSettingsModal();
  } catch {
    // told by the notice, through captureStarts
  }
}

/**
 * Follows the stream's status and the page's starts of capture, and keeps
 * the notice; answers the operation that stops. `now` is the clock of what
 * the page itself finds out (a refused start); the stream's changes carry
 * the record's own times.
 */
export function watchMeasuring(now: () => Date = () => new Date()): () => void {
  let valid: boolean | null = null; // null: not known yet
  let since: Date | null = null; // where the stretch without a level began
  let noticeId: string | null = null;
  let starting: Date | null = null; // a start under way or waiting for its first samples
  let grace: ReturnType<typeof setTimeout> | null = null;
  let stopping = false; // the page stops the input itself: its "stopped" is no loss to tell

  // While the notice tells a start refused or not made, the device list is
  // followed: the sound server going makes it the cause told, and its coming
  // back runs what the notice offers (a start, else the choice of device).
  let stopFollowing: (() => void) | null = null;
  let listed: boolean | null = null; // whether the last listing while followed succeeded
  const follow = (on: boolean) => {
    if (!on) {
      stopFollowing?.();
      stopFollowing = null;
      return;
    }
    if (stopFollowing !== null) return;
    listed = null;
    stopFollowing = audioDevices.followInputDevices((error) => {
      const before = listed;
      listed = error === null;
      if (error !== null && before !== false) tell({ kind: 'failed', text: error }, now());
      else if (error === null && before === false) void startMeasuring();
    });
  };
  const endGrace = () => {
    if (grace !== null) clearTimeout(grace);
    grace = null;
  };
  const tell = (cause: Cause, at: Date) => {
    since ??= at;
    follow(cause.kind === 'failed' || cause.kind === 'no_device');
    const notice = notMeasuredNotice(cause, since);
    const action =
      notice.action === 'start'
        ? { label: 'Start measuring', run: () => void startMeasuring() }
        : notice.action === 'choose'
          ? { label: 'Choose input device', run: openSettingsModal }
          : null;
    noticeId = toast.put(noticeId, notice.message, notice.type, { duration: 0, closable: false, action });
  };
  const measured = (at: Date, before: boolean | null) => {
    endGrace();
    follow(false);
    starting = null;
    // Input back where it was lost (the program or the machine was held
    // still, and every buffer came late but whole) lost nothing: its notice
    // goes without a word, as the record lists nothing either.
    if (noticeId !== null && since !== null && at.getTime() <= since.getTime()) toast.dismiss(noticeId);
    else if (noticeId !== null && since !== null)
      toast.put(noticeId, measuringAgainText(since, at), 'success', { duration: BACK_NOTICE_MS });
    else if (before === false) toast.success('Microphone stream connected');
    noticeId = null;
    since = null;
  };

  const onStatus = (status: StreamStatus) => {
    if (status.valid === valid) return;
    const before = valid;
    valid = status.valid;
    // The first answer of the back end is where things stand, not a change.
    if (status.since === null) return;
    if (status.valid) return measured(status.since, before);
    if (!LOSSES.has(status.reason ?? '') || before === null) return;
    if (status.reason === 'stopped' && stopping) return;
    // A stop on the way to another start is no gap to tell unless that start fails.
    if (status.reason === 'stopped' && starting !== null) {
      since ??= status.since;
      return;
    }
    tell({ kind: status.reason as Cause['kind'] } as Cause, status.since);
  };

  const onStart = (start: CaptureStart | null) => {
    if (start === null) return;
    endGrace();
    stopping = start.state === 'stopping';
    switch (start.state) {
      case 'stopping':
        starting = null;
        return;
      case 'starting':
        starting = start.at;
        return;
      case 'started':
        if (valid) return void (starting = null);
        grace = setTimeout(() => {
          grace = null;
          if (!valid && starting !== null) tell({ kind: 'silent' }, starting);
          starting = null;
        }, START_GRACE_MS);
        return;
      case 'failed':
      case 'no_device':
        // A start refused while the input runs on (nothing was stopped) changes nothing measured.
        if (!valid) tell(start.state === 'failed' ? { kind: 'failed', text: start.text } : { kind: 'no_device' }, starting ?? now());
        starting = null;
        return;
    }
  };

  const stopStatus = streamStatus.subscribe(onStatus);
  // A start told before the watch began is not its to tell.
  let began = false;
  const stopStarts = captureStarts.subscribe((start) => began && onStart(start));
  began = true;
  return () => {
    stopStatus();
    stopStarts();
    endGrace();
    follow(false);
    if (noticeId !== null) toast.dismiss(noticeId);
  };
}
