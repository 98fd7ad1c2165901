// The top bar's "Record" and "Stop Recording". The running marks are set
// before the first command goes out, so a second click while one is under
// way sends nothing.
import { get, writable } from 'svelte/store';
import { openSettingsModal } from './dialogs';
import { session } from './stores/session';
import { errorText } from './subscription';
import { PATH_NOTICE_MS, toast } from './toast';
import { dismissLastRecordingNotices, ofLastRecording } from './lastRecording';

/** The back end's refusal of a recording while no capture stream runs. */
export const NO_INPUT_RUNNING = 'No input device is running: choose one under Configure.';

export interface ControlsState {
  title: string;
  starting: boolean;
  stopping: boolean;
}

export function createRecordingControls() {
  const state = writable<ControlsState>({ title: '', starting: false, stopping: false });
  const patch = (p: Partial<ControlsState>) => state.update((s) => ({ ...s, ...p }));

  async function record(): Promise<void> {
    const { title, starting } = get(state);
    if (starting || get(session).isRecording) return;
    patch({ starting: true });
    try {
      await session.startRecording(title === '' ? null : title);
      patch({ title: '' });
      dismissLastRecordingNotices();
      toast.success('Recording started successfully');
    } catch (error) {
      const text = errorText(error);
      toast.error(text, 7000);
      // Nothing is captured: the way out is the input device dialog.
      if (text === NO_INPUT_RUNNING) openSettingsModal();
    } finally {
      patch({ starting: false });
    }
  }

  async function stop(): Promise<void> {
    if (get(state).stopping || !get(session).isRecording) return;
    patch({ stopping: true });
    try {
      const summary = await session.stopRecording();
      const notKept = summary.not_kept ?? [];
      // It names the folder: it stays for a while, what was lost until it is
      // closed, and either goes when the next recording starts.
      const where = [summary.folder_path];
      ofLastRecording(
        notKept.length === 0
          ? toast.success(`Recording stopped. Saved to: ${summary.folder_path}`, PATH_NOTICE_MS, where)
          : toast.error(`Recording stopped. Saved to: ${summary.folder_path}. Not kept: ${notKept.join('; ')}`, 0, where),
      );
    } catch (error) {
      toast.error(errorText(error), 5000);
    } finally {
      patch({ stopping: false });
    }
  }

  return {
    subscribe: state.subscribe,
    setTitle: (title: string) => patch({ title }),
    record,
    stop,
  };
}
