// The time periods of the day with their limits, as the configuration holds
// them, and the edits of the time intervals dialog until they are saved.
import { derived, get, writable } from 'svelte/store';
import { invoke } from '../ipc';
import type { LimitSettings, SessionConfig, TimeRange } from '../contract';
import { defaultLimits } from '../limits';
import { findOverlaps } from './timeRanges';

export interface TimeRangeWithLimits {
  time_range: TimeRange;
  limits: LimitSettings;
}

export interface SessionSettings {
  time_ranges: TimeRangeWithLimits[];
  output_path: string | null;
}

/** A whole day with the built-in limits: the default list, and every added period. */
function wholeDay(): TimeRangeWithLimits {
  return {
    time_range: { start_time: '00:00', end_time: '24:00' },
    limits: defaultLimits(),
  };
}

function defaultSettings(): SessionSettings {
  return { time_ranges: [wholeDay()], output_path: null };
}

function createSessionSettings() {
  const settings = writable<SessionSettings>(defaultSettings());
  const { subscribe, update } = settings;

  const changeItem = (index: number, change: (item: TimeRangeWithLimits) => TimeRangeWithLimits) =>
    update((s) => ({ ...s, time_ranges: s.time_ranges.map((item, i) => (i === index ? change(item) : item)) }));

  const setLimits = (index: number, change: Partial<LimitSettings>) =>
    changeItem(index, (item) => ({ ...item, limits: { ...item.limits, ...change } }));

  async function load(): Promise<void> {
    try {
      const [session, config] = await Promise.all([invoke('get_session_settings'), invoke('get_app_config')]);
      settings.set({
        time_ranges: session.time_ranges.map(([time_range, limits]) => ({ time_range, limits })),
        output_path: config.output_path ?? null,
      });
    } catch (error) {
      console.error('Failed to load settings:', error);
      settings.set(defaultSettings());
    }
  }

  /** Sends the list as it is edited; rejects when the back end refuses it. */
  async function save(): Promise<void> {
    const s = get(settings);
    try {
      await invoke('save_session_settings', {
        settings: { time_ranges: s.time_ranges.map((item) => [item.time_range, item.limits]) },
        outputPath: s.output_path,
      });
    } catch (error) {
      console.error('Failed to save settings:', error);
      throw error;
    }
  }

  return {
    subscribe,
    load,
    save,
    discard: load,
    addTimeRange: () => update((s) => ({ ...s, time_ranges: [...s.time_ranges, wholeDay()] })),
    removeTimeRange: (index: number) => update((s) => ({ ...s, time_ranges: s.time_ranges.filter((_, i) => i !== index) })),
    updateTimeRange: (index: number, item: TimeRangeWithLimits) => changeItem(index, () => item),
    updateDbALimit: (index: number, value: number) => setLimits(index, { db_a_limit: value }),
    updateDbCLimit: (index: number, value: number) => setLimits(index, { db_c_limit: value }),
    updateBandLimit: (index: number, band: number, value: number) =>
      changeItem(index, (item) => ({
        ...item,
        limits: { ...item.limits, per_band_limits: item.limits.per_band_limits.map((v, b) => (b === band ? value : v)) },
      })),
  };
}

export const sessionSettings = createSessionSettings();
export const timeRanges = derived(sessionSettings, (s) => s.time_ranges);
export const overlappingIndices = derived(timeRanges, (ranges) => findOverlaps(ranges.map((r) => r.time_range)));
