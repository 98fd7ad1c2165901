import { afterEach, beforeEach, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from './testing/fakeHost';
import { watchRecordingProblems } from './recordingProblems';
import { toast, toasts } from './toast';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  for (const t of get(toasts)) toast.dismiss(t.id);
});

afterEach(() => removeFakeHost());

it('a problem told while recording stays on screen until closed, and none after the watch ends', async () => {
  const stop = watchRecordingProblems();
  await settle();
  const message = "The recording's data cannot be written to its session folder '/s/Gig': No space left on device (os error 28).";
  host.emit('recording-problem', { session_folder: '/s/Gig', message });
  expect(get(toasts).map((t) => [t.type, t.message, t.duration])).toEqual([['error', message, 0]]);
  stop();
  host.emit('recording-problem', { session_folder: '/s/Gig', message: 'later' });
  expect(get(toasts)).toHaveLength(1);
});
