// The back end's overflow status, held only while a recording runs.
import { derived, readable } from 'svelte/store';
import { subscribeWhile } from '../subscription';
import type { LimitStatus } from '../contract';
import { session, sessionNow } from './session';

export function allClear(): LimitStatus {
  return {
    is_overflowing_per_band: Array(10).fill(false),
    is_overflowing_db_a: false,
    is_overflowing_db_c: false,
    is_overflowing_blinking_db_a: false,
    is_overflowing_blinking_db_c: false,
    overflow_time_per_band: Array(10).fill(0),
    overflow_time_db_a: 0,
    overflow_time_db_c: 0,
    overflow_time_blinking_db_a: 0,
    overflow_time_blinking_db_c: 0,
    overflow_time_total_db: 0,
    overflow_time_total_blinking_db: 0,
    overflow_time_total_custom_band: 0,
    overflow_time_total: 0,
  };
}

export const overflowStatus = readable<LimitStatus>(allClear(), (set) => {
  let held = false;
  const stopEvents = subscribeWhile(
    'overflow_update',
    ({ payload }) => {
      if (!sessionNow().isRecording) return;
      held = true;
      set(payload);
    },
    'Failed to listen for overflow updates:',
  );
  const stopSession = session.subscribe((state) => {
    if (state.isRecording || !held) return;
    held = false;
    set(allClear());
  });
  return () => {
    stopEvents();
    stopSession();
    set(allClear());
  };
});

export const overflowTimeDbA = derived(overflowStatus, (s) => s?.overflow_time_db_a ?? 0);
export const overflowTimeDbC = derived(overflowStatus, (s) => s?.overflow_time_db_c ?? 0);
export const overflowTimePerBand = derived(overflowStatus, (s) => s?.overflow_time_per_band ?? []);
