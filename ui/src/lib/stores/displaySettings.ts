// How the page presents the levels. Seven settings are the page's own and
// live in local storage; the secondary duration and the blinking offsets are
// the back end's and only mirrored here.
import { derived, get, writable } from 'svelte/store';
import { invoke } from '../ipc';

export interface DisplaySettings {
  showSpectrum: boolean;
  blinkingEnabled: boolean;
  spectrumMinDb: number;
  spectrumMaxDb: number;
  meterSegments: number;
  meterDbPerSegment: number;
  meterFirstRedIndex: number;
}

export const STORAGE_KEY = 'tarvo-display-settings';

export const DEFAULT_DISPLAY_SETTINGS: Readonly<DisplaySettings> = Object.freeze({
  showSpectrum: true,
  blinkingEnabled: false,
  spectrumMinDb: 50,
  spectrumMaxDb: 120,
  meterSegments: 20,
  meterDbPerSegment: 0.5,
  meterFirstRedIndex: 16,
});

/** Bounds of the values for which the meters and the spectrum are defined. */
export const LIMITS = {
  meterSegments: { min: 4, max: 60 },
  meterDbPerSegment: { min: 0.5, max: 10 },
  spectrumDb: { min: 0, max: 200 },
  secondaryIntegrationDuration: { min: 1, max: 3600 },
  blinkingOffset: { min: 0, max: 5 },
} as const;

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A whole number within bounds, or `previous` when `value` is no number (an emptied field, a stored null). */
export function boundedWhole(value: unknown, previous: number, min: number, max: number): number {
  return isNumber(value) ? clamp(Math.round(value), min, max) : previous;
}

export function bounded(value: unknown, previous: number, min: number, max: number): number {
  return isNumber(value) ? clamp(value, min, max) : previous;
}

/**
 * Holds a candidate record (from storage or from the dialog) to the bounds.
 * A missing, null or mistyped value keeps the one in `previous`; a number out
 * of bounds is brought to the nearest bound; the red index stays below the
 * segment count and the spectrum minimum below its maximum.
 */
export function sanitizeDisplaySettings(
  candidate: Partial<Record<keyof DisplaySettings, unknown>>,
  previous: DisplaySettings = DEFAULT_DISPLAY_SETTINGS,
): DisplaySettings {
  const flag = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
  const segments = boundedWhole(candidate.meterSegments, previous.meterSegments, LIMITS.meterSegments.min, LIMITS.meterSegments.max);
  const { min: dbMin, max: dbMax } = LIMITS.spectrumDb;
  const spectrumMaxDb = bounded(candidate.spectrumMaxDb, previous.spectrumMaxDb, dbMin + 1, dbMax);
  return {
    showSpectrum: flag(candidate.showSpectrum, previous.showSpectrum),
    blinkingEnabled: flag(candidate.blinkingEnabled, previous.blinkingEnabled),
    spectrumMinDb: Math.min(bounded(candidate.spectrumMinDb, previous.spectrumMinDb, dbMin, dbMax - 1), spectrumMaxDb - 1),
    spectrumMaxDb,
    meterSegments: segments,
    meterDbPerSegment: bounded(
      candidate.meterDbPerSegment,
      previous.meterDbPerSegment,
      LIMITS.meterDbPerSegment.min,
      LIMITS.meterDbPerSegment.max,
    ),
    meterFirstRedIndex: boundedWhole(candidate.meterFirstRedIndex, Math.min(previous.meterFirstRedIndex, segments - 1), 1, segments - 1),
  };
}

/** The stored settings, held to their bounds; the defaults when there are none or they cannot be read. */
export function loadDisplaySettings(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): DisplaySettings {
  try {
    const text = storage?.getItem(STORAGE_KEY);
    if (text == null) return { ...DEFAULT_DISPLAY_SETTINGS };
    const parsed: unknown = JSON.parse(text);
    const record = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
    return sanitizeDisplaySettings(record);
  } catch (error) {
    console.error('Failed to load display settings from localStorage:', error);
    return { ...DEFAULT_DISPLAY_SETTINGS };
  }
}

export function saveDisplaySettings(
  settings: DisplaySettings,
  storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage,
): void {
  // The keys in their fixed order, whatever order the record was built in.
  const ordered: DisplaySettings = {
    showSpectrum: settings.showSpectrum,
    blinkingEnabled: settings.blinkingEnabled,
    spectrumMinDb: settings.spectrumMinDb,
    spectrumMaxDb: settings.spectrumMaxDb,
    meterSegments: settings.meterSegments,
    meterDbPerSegment: settings.meterDbPerSegment,
    meterFirstRedIndex: settings.meterFirstRedIndex,
  };
  try {
    if (!storage) throw new Error('local storage is not available');
    storage.setItem(STORAGE_KEY, JSON.stringify(ordered));
  } catch (error) {
    console.error('Failed to save display settings to localStorage:', error);
  }
}

const settingsStore = writable<DisplaySettings>(loadDisplaySettings());

export const displaySettings = {
  subscribe: settingsStore.subscribe,
  /** Replaces the whole record and stores it; the store keeps it even when storing fails. */
  updateSettings(settings: DisplaySettings): void {
    const held = sanitizeDisplaySettings(settings, get(settingsStore));
    settingsStore.set(held);
    saveDisplaySettings(held);
  },
  /** Reads the storage again (tests, and a page whose storage changed under it). */
  reload(): void {
    settingsStore.set(loadDisplaySettings());
  },
};

export const showSpectrum = derived(settingsStore, (s) => s.showSpectrum);
export const blinkingEnabled = derived(settingsStore, (s) => s.blinkingEnabled);
export const meterSegments = derived(settingsStore, (s) => s.meterSegments);
export const meterDbPerSegment = derived(settingsStore, (s) => s.meterDbPerSegment);
export const meterFirstRedIndex = derived(settingsStore, (s) => s.meterFirstRedIndex);

// Mirrors of the back end's configuration, with their values before the first load.
export const secondaryIntegrationDuration = writable(60);
export const integrationDuration = writable(60);
export const blinkingOffsetA = writable(0.1);
export const blinkingOffsetC = writable(0.1);

export async function loadDurationConfig(): Promise<void> {
  try {
    const config = await invoke('get_app_config');
    console.log('Loaded secondary integration duration:', config.secondary_integration_duration);
    secondaryIntegrationDuration.set(config.secondary_integration_duration);
    integrationDuration.set(config.global_integration_duration);
    blinkingOffsetA.set(config.danger_limit_a);
    blinkingOffsetC.set(config.danger_limit_c);
  } catch (error) {
    console.error('Failed to load secondary integration duration:', error);
  }
}

export async function saveSecondaryIntegrationDuration(seconds: number): Promise<void> {
  try {
    const config = await invoke('get_app_config');
    await invoke('update_app_config', {
      globalIntegrationDuration: config.global_integration_duration,
      perBandIntegrationDuration: config.per_band_integration_duration,
      secondaryIntegrationDuration: seconds,
    });
    secondaryIntegrationDuration.set(seconds);
  } catch (error) {
    console.error('Failed to save secondary integration duration:', error);
  }
}

export async function saveBlinkingOffsets(a: number, c: number): Promise<void> {
  try {
    await invoke('update_danger_limits', { dangerLimitA: a, dangerLimitC: c });
    blinkingOffsetA.set(a);
    blinkingOffsetC.set(c);
  } catch (error) {
    console.error('Failed to save blinking offsets:', error);
  }
}
