// The capture stream as the start-up and the quit need it: start the
// remembered device, stop whatever runs.
import { invoke } from '../ipc';

/** Starts the remembered device; answers the new stream's id, or null when no device is remembered or present. */
export async function autoStartCapture(): Promise<string | null> {
  return invoke<string | null>('auto_start_audio_capture');
}

export async function stopCapture(): Promise<void> {
  await invoke('stop_audio_capture');
}

export const audioDevices = { autoStartCapture, stopCapture };
