// The limits of a time period as the back end sends them.
export interface LimitSettings {
  db_a_limit: number;
  db_c_limit: number;
  per_band_limits: number[];
}

export interface TimeRange {
  start_time: string;
  end_time: string;
}

export interface SessionConfig {
  time_ranges: [TimeRange, LimitSettings][];
}

export const DEFAULT_DB_A_LIMIT = 102;
export const DEFAULT_DB_C_LIMIT = 118;

export function defaultLimits(): LimitSettings {
  return { db_a_limit: DEFAULT_DB_A_LIMIT, db_c_limit: DEFAULT_DB_C_LIMIT, per_band_limits: Array(10).fill(100) };
}
