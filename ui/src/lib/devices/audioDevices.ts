// The input devices, the one chosen for measuring and whether it has a
// band-calibration profile.
import { writable } from 'svelte/store';
import { invoke } from '../ipc';

export interface DeviceInfo {
  name: string;
  [other: string]: unknown;
}

export interface AudioDevices {
  inputDevices: DeviceInfo[];
  selectedInputDevice: DeviceInfo | null;
  isSelectedInputCalibrated: boolean;
}

/** Calibrated devices first, then by name as the web view's locale orders names. */
export function sortDevices(devices: { device: DeviceInfo; calibrated: boolean }[]): DeviceInfo[] {
  return [...devices]
    .sort((a, b) => Number(b.calibrated) - Number(a.calibrated) || a.device.name.localeCompare(b.device.name))
    .map((d) => d.device);
}

/** A rejected status check counts as not calibrated. */
async function calibrated(deviceName: string): Promise<boolean> {
  try {
    return (await invoke<boolean>('get_calibration_status', { deviceName })) === true;
  } catch {
    return false;
  }
}

function createAudioDevices() {
  const { subscribe, update } = writable<AudioDevices>({
    inputDevices: [],
    selectedInputDevice: null,
    isSelectedInputCalibrated: false,
  });

  async function loadInputDevices(): Promise<DeviceInfo[]> {
    const devices = await invoke<DeviceInfo[]>('list_audio_input_devices');
    const marked = [];
    // One after another, as the back end's calibration folder is read per call.
    for (const device of devices) marked.push({ device, calibrated: await calibrated(device.name) });
    const sorted = sortDevices(marked);
    update((s) => ({ ...s, inputDevices: sorted }));
    return sorted;
  }

  async function selectInputDevice(device: DeviceInfo | null): Promise<void> {
    if (!device) {
      update((s) => ({ ...s, selectedInputDevice: null, isSelectedInputCalibrated: false }));
      return;
    }
    let isCalibrated = false;
    try {
      isCalibrated = (await invoke<boolean>('get_calibration_status', { deviceName: device.name })) === true;
    } catch (error) {
      console.error('Failed to check calibration status:', error);
    }
    update((s) => ({ ...s, selectedInputDevice: device, isSelectedInputCalibrated: isCalibrated }));
  }

  function startCapture(deviceName: string | null | undefined): Promise<string> {
    return invoke<string>('start_audio_capture', { deviceName: deviceName ? deviceName : null });
  }

  async function autoStartCapture(): Promise<string | null> {
    const streamId = await invoke<string | null>('auto_start_audio_capture');
    if (streamId === null || streamId === undefined) return null;
    const status = await invoke<{ device_name: string | null }>('get_stream_status');
    const devices = await invoke<DeviceInfo[]>('list_audio_input_devices');
    const name = status.device_name ?? '';
    const device = devices.find((d) => d.name === name) ?? null;
    const isCalibrated = await invoke<boolean>('get_calibration_status', { deviceName: name });
    update((s) => ({ ...s, selectedInputDevice: device, isSelectedInputCalibrated: isCalibrated === true }));
    return streamId;
  }

  return {
    subscribe,
    loadInputDevices,
    selectInputDevice,
    startCapture,
    autoStartCapture,
    stopCapture: () => invoke('stop_audio_capture'),
    /** A calibration of the chosen device has been saved. */
    markSelectedCalibrated: () => update((s) => ({ ...s, isSelectedInputCalibrated: true })),
  };
}

export const audioDevices = createAudioDevices();
