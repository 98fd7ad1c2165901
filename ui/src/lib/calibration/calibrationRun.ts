// One calibration as the calibration dialog follows it: the start command,
// the back end's progress, result and error events, and the save of the
// resulting profile. Its state lives as long as the page.
import { get, writable } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../ipc';
import type { BandCalibrationProfile } from '../contract';
import { audioDevices } from '../devices/audioDevices';
import { errorText } from '../subscription';
import { formatOneDecimal } from '../format';

export type Phase = 'config' | 'measuring' | 'results';

export interface CalibrationState {
  phase: Phase;
  referenceLevel: 94 | 114;
  duration: number;
  /** Percent, 0 to 100. */
  progress: number;
  error: string;
  profile: BandCalibrationProfile | null;
}

export const REFERENCE_LEVELS = [94, 114] as const;

/** The dialog's instruction in each phase. */
export const INSTRUCTIONS: Record<Phase, string> = {
  config: 'Attach the calibrator to the mic. Make sure the area is quiet and avoid vibrations.',
  measuring: 'Hold the calibrator steady on the microphone...',
  results: 'System is calibrated and ready for measurement.',
};
export const DURATIONS = [3, 5, 10, 15, 20, 30] as const;

function createCalibrationRun() {
  const state = writable<CalibrationState>({
    phase: 'config',
    referenceLevel: 94,
    duration: 3,
    progress: 0,
    error: '',
    profile: null,
  });
  const patch = (p: Partial<CalibrationState>) => state.update((s) => ({ ...s, ...p }));

  // The subscriptions of the calibration being followed; each run gets a new
  // list, so events of an earlier run that was let go are never taken.
  let followed: { unlisteners: Promise<UnlistenFn>[] } | null = null;

  function stopFollowing(): void {
    const run = followed;
    followed = null;
    patch({ progress: 0 });
    for (const unlisten of run?.unlisteners ?? []) {
      unlisten.then((stop) => stop()).catch(() => {});
    }
  }

  function deviceName(): string {
    return get(audioDevices).selectedInputDevice?.name ?? '';
  }

  async function start(): Promise<void> {
    stopFollowing();
    patch({ phase: 'measuring', error: '', progress: 0 });
    const run: { unlisteners: Promise<UnlistenFn>[] } = { unlisteners: [] };
    followed = run;
    const current = () => followed === run;
    const { referenceLevel, duration } = get(state);
    try {
      run.unlisteners.push(
        listen('calibration-progress', (e) => {
          if (current()) patch({ progress: e.payload.progress * 100 });
        }),
        listen('calibration-complete', (e) => {
          if (!current()) return;
          patch({ profile: e.payload.profile, phase: 'results' });
          stopFollowing();
        }),
        listen('calibration-error', (e) => {
          if (!current()) return;
          patch({ error: e.payload.error, phase: 'config' });
          stopFollowing();
        }),
      );
      await Promise.all(run.unlisteners);
      await invoke('start_calibration', {
        deviceName: deviceName(),
        referenceLevelDb: referenceLevel,
        durationSeconds: duration,
      });
    } catch (error) {
      if (!current()) return;
      patch({ error: `Failed to start measurement: ${errorText(error)}`, phase: 'config' });
      stopFollowing();
    }
  }

  /**
   * Stores the received profile, then lists the devices again and restarts
   * capture on the device, now calibrated. `close` runs once the profile is
   * stored and the device marked.
   */
  async function save(close: () => void): Promise<void> {
    const { profile } = get(state);
    if (!profile) return;
    patch({ phase: 'config' });
    try {
      await invoke('save_band_calibration', { profile });
      audioDevices.markSelectedCalibrated();
      close();
      await audioDevices.loadInputDevices();
      await audioDevices.startCapture(deviceName());
    } catch (error) {
      patch({ error: `Failed to save calibration: ${errorText(error)}` });
    }
  }

  /** "Cancel": the error text stays. */
  function cancel(): void {
    patch({ phase: 'config' });
    stopFollowing();
  }

  /** Escape, the backdrop or the close button, in any phase. */
  function dismiss(): void {
    patch({ phase: 'config', error: '' });
    stopFollowing();
  }

  return {
    subscribe: state.subscribe,
    start,
    save,
    cancel,
    dismiss,
    chooseLevel: (referenceLevel: 94 | 114) => patch({ referenceLevel }),
    chooseDuration: (duration: number) => patch({ duration }),
    deviceName,
  };
}

export const calibrationRun = createCalibrationRun();

/**
 * What a calibration found, as the dialog shows it: the calibrator's tone as
 * the input delivered it (dB of full scale: a full-scale sine reads 0 dBFS)
 * and the correction that turns that into the calibrator's level. The
 * profile's energy is a sum of squares over one second of samples.
 */
export function calibrationFigures(profile: BandCalibrationProfile): { measured: string; correction: string } {
  const meanSquare = profile.measured_rms_squared_1000hz / profile.sample_rate;
  const measured = 10 * Math.log10(meanSquare / 0.5);
  const correction = profile.reference_level_db - measured;
  const signed = (db: number) => (db > 0 && formatOneDecimal(db) !== '0.0' ? `+${formatOneDecimal(db)}` : formatOneDecimal(db));
  return {
    measured: `${formatOneDecimal(measured)} dBFS at 1 kHz`,
    correction: `${signed(correction)} dB, so the calibrator reads ${formatOneDecimal(profile.reference_level_db)} dB`,
  };
}

/** The stored profile's date, when the chosen device has one. */
export async function lastCalibrationDate(deviceName: string): Promise<string | null> {
  try {
    return (await invoke('load_band_calibration', { deviceName })).calibration_date ?? null;
  } catch {
    return null;
  }
}
