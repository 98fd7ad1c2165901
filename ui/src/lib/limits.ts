// The built-in limits of a time period.
import type { LimitSettings } from './contract';

export const DEFAULT_DB_A_LIMIT = 102;
export const DEFAULT_DB_C_LIMIT = 118;

export function defaultLimits(): LimitSettings {
  return { db_a_limit: DEFAULT_DB_A_LIMIT, db_c_limit: DEFAULT_DB_C_LIMIT, per_band_limits: Array(10).fill(100) };
}
