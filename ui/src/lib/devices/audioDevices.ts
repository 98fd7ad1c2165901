// The input devices, the one chosen for measuring and whether it has a
// band-calibration profile.
import { writable } from 'svelte/store';
import { invoke } from '../ipc';
import type { DeviceInfo, StreamInfo } from '../contract';
import { errorText } from '../subscription';
import { toast } from '../toast';

export interface AudioDevices {
  inputDevices: DeviceInfo[];
  /** Why the devices could not be listed the last time (no sound server runs), or null. */
  listError: string | null;
  selectedInputDevice: DeviceInfo | null;
  isSelectedInputCalibrated: boolean;
}

/** How often the devices are listed while followed. */
export const FOLLOW_DEVICES_MS = 2000;

/** Calibrated devices first, then by name as the web view's locale orders names. */
export function sortDevices(devices: { device: DeviceInfo; calibrated: boolean }[]): DeviceInfo[] {
  return [...devices]
    .sort((a, b) => Number(b.calibrated) - Number(a.calibrated) || a.device.name.localeCompare(b.device.name))
    .map((d) => d.device);
}

/** A rejected status check counts as not calibrated. */
async function calibrated(deviceName: string): Promise<boolean> {
  try {
    return (await invoke('get_calibration_status', { deviceName })) === true;
  } catch {
    return false;
  }
}

const NO_PROFILE = 'No band calibration found for device: ';

/**
 * A chosen device that counts as not calibrated although its profile file is
 * there (damaged, or with a factor that is no calibration): the back end's
 * text, which names the file, stays on screen until closed. Once per text.
 */
const warned = new Set<string>();
async function warnOfUnusableProfile(deviceName: string): Promise<void> {
  try {
    await invoke('load_band_calibration', { deviceName });
  } catch (error) {
    const text = String(error);
    if (text.startsWith(NO_PROFILE) || warned.has(text)) return;
    warned.add(text);
    toast.warning(`${text}. "${deviceName}" counts as not calibrated until it is calibrated again.`, 0);
  }
}

/** The chosen device's status; a failed check counts as not calibrated. */
async function chosenCalibrated(deviceName: string): Promise<boolean> {
  let isCalibrated = false;
  try {
    isCalibrated = (await invoke('get_calibration_status', { deviceName })) === true;
  } catch (error) {
    console.error('Failed to check calibration status:', error);
    return false;
  }
  if (!isCalibrated) await warnOfUnusableProfile(deviceName);
  return isCalibrated;
}

/**
 * How the last start of capture went, when it was asked for: under way,
 * started (its first samples still to come), refused with the back end's
 * text, or not made as no device is chosen; or the page's own stop of
 * capture (the quit, the page unloading).
 */
export type CaptureStart =
  { state: 'starting' | 'started' | 'no_device' | 'stopping'; at: Date } | { state: 'failed'; at: Date; text: string };

const starts = writable<CaptureStart | null>(null);
export const captureStarts = { subscribe: starts.subscribe };

/** Runs one start of capture and tells `captureStarts` how it went; `none` says no start was made. */
async function reportedStart<T>(start: () => Promise<T>, none: (answer: T) => boolean = () => false): Promise<T> {
  starts.set({ state: 'starting', at: new Date() });
  try {
    const answer = await start();
    starts.set({ state: none(answer) ? 'no_device' : 'started', at: new Date() });
    return answer;
  } catch (error) {
    starts.set({ state: 'failed', at: new Date(), text: errorText(error) });
    throw error;
  }
}

function createAudioDevices() {
  const { subscribe, update } = writable<AudioDevices>({
    inputDevices: [],
    listError: null,
    selectedInputDevice: null,
    isSelectedInputCalibrated: false,
  });

  /** Lists the devices; a refusal (no sound server) empties the list and is kept as its error. */
  async function loadInputDevices(): Promise<DeviceInfo[]> {
    let devices: DeviceInfo[];
    try {
      devices = await invoke('list_audio_input_devices');
    } catch (error) {
      update((s) => ({ ...s, inputDevices: [], listError: errorText(error) }));
      throw error;
    }
    const marked = [];
    // One after another, as the back end's calibration folder is read per call.
    for (const device of devices) marked.push({ device, calibrated: await calibrated(device.name) });
    const sorted = sortDevices(marked);
    // A list followed every few seconds changes only when the devices do, so an open choice is left as it is.
    update((s) => ({
      ...s,
      inputDevices: JSON.stringify(s.inputDevices) === JSON.stringify(sorted) ? s.inputDevices : sorted,
      listError: null,
    }));
    return sorted;
  }

  // The followers' callbacks, told of each listing's error (null: listed).
  const followers = new Set<(error: string | null) => void>();
  let following: ReturnType<typeof setInterval> | null = null;
  let listing = false;
  async function listForFollowers(): Promise<void> {
    if (listing) return;
    listing = true;
    let error: string | null = null;
    try {
      await loadInputDevices();
    } catch (e) {
      error = errorText(e);
    } finally {
      listing = false;
    }
    for (const told of [...followers]) told(error);
  }

  /**
   * Lists the devices now and every FOLLOW_DEVICES_MS until the answer is
   * called, so that the list and its error follow a sound server coming and
   * going; `told` hears each listing's error (null: listed).
   */
  function followInputDevices(told: (error: string | null) => void = () => {}): () => void {
    const own = (error: string | null) => told(error);
    followers.add(own);
    if (following === null) following = setInterval(() => void listForFollowers(), FOLLOW_DEVICES_MS);
    void listForFollowers();
    return () => {
      followers.delete(own);
      if (followers.size > 0 || following === null) return;
      clearInterval(following);
      following = null;
    };
  }

  async function selectInputDevice(device: DeviceInfo | null): Promise<void> {
    if (!device) {
      update((s) => ({ ...s, selectedInputDevice: null, isSelectedInputCalibrated: false }));
      return;
    }
    const isCalibrated = await chosenCalibrated(device.name);
    update((s) => ({ ...s, selectedInputDevice: device, isSelectedInputCalibrated: isCalibrated }));
  }

  function startCapture(deviceName: string | null | undefined): Promise<string> {
    return reportedStart(() => invoke('start_audio_capture', { deviceName: deviceName ? deviceName : null }));
  }

  /** The stream the back end runs now; none when none runs or the question fails. */
  async function runningStream(): Promise<StreamInfo | null> {
    try {
      return await invoke('get_stream_status');
    } catch {
      return null;
    }
  }

  /**
   * Starts the remembered device, or takes over the stream that already runs:
   * a page loaded again while the back end measures (its web process ended)
   * must not restart the input under a running recording.
   */
  function autoStartCapture(): Promise<string | null> {
    return reportedStart(startRemembered, (stream) => stream === null);
  }

  async function startRemembered(): Promise<string | null> {
    let status = await runningStream();
    if (!status) {
      const streamId = await invoke('auto_start_audio_capture');
      if (streamId === null || streamId === undefined) {
        // No device to start: unless no sound server runs, which comes first
        // (its refusal makes this start fail with it).
        await invoke('list_audio_input_devices');
        return null;
      }
      status = await invoke('get_stream_status');
    }
    const devices = await invoke('list_audio_input_devices');
    const name = status.device_name ?? '';
    const device = devices.find((d) => d.name === name) ?? null;
    const isCalibrated = await chosenCalibrated(name);
    update((s) => ({ ...s, selectedInputDevice: device, isSelectedInputCalibrated: isCalibrated }));
    return status.stream_id;
  }

  return {
    subscribe,
    loadInputDevices,
    followInputDevices,
    selectInputDevice,
    startCapture,
    autoStartCapture,
    stopCapture: () => {
      starts.set({ state: 'stopping', at: new Date() });
      return invoke('stop_audio_capture');
    },
    /** A calibration of the chosen device has been saved. */
    markSelectedCalibrated: () => update((s) => ({ ...s, isSelectedInputCalibrated: true })),
  };
}

export const audioDevices = createAudioDevices();
