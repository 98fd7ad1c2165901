// The back end's time-to-limit prediction, live whether or not a recording runs.
import { derived, readable } from 'svelte/store';
import { subscribeWhile } from '../subscription';
import type { Prediction } from '../contract';

const none = (): Prediction => ({ time_to_limit_db_a: null, time_to_limit_db_c: null, db_a_rising: null, db_c_rising: null });

/** Whole seconds, a half rounded up; null stays null. */
const wholeSeconds = (t: number | null) => (typeof t === 'number' ? Math.floor(t + 0.5) : null);

export function storedPrediction(payload: Prediction): Prediction {
  return {
    time_to_limit_db_a: wholeSeconds(payload.time_to_limit_db_a),
    time_to_limit_db_c: wholeSeconds(payload.time_to_limit_db_c),
    db_a_rising: payload.db_a_rising,
    db_c_rising: payload.db_c_rising,
  };
}

export const prediction = readable<Prediction>(none(), (set) => {
  const stop = subscribeWhile('prediction_update', ({ payload }) => set(storedPrediction(payload)), 'Failed to listen for predictions:');
  return () => {
    stop();
    set(none());
  };
});

export const timeToLimitDbA = derived(prediction, (p) => p.time_to_limit_db_a);
export const timeToLimitDbC = derived(prediction, (p) => p.time_to_limit_db_c);
export const dbARising = derived(prediction, (p) => p.db_a_rising);
export const dbCRising = derived(prediction, (p) => p.db_c_rising);
