// One minute before the limits of the day change, the page says so. Which
// limits apply is decided the way the back end decides it, for now and for
// one minute ahead; the page announces only when the two differ.
import type { LimitSettings, SessionConfig, TimeRange } from './contract';
import { formatOneDecimal } from './format';
import { toast } from './toast';

export const CHECK_INTERVAL_MS = 60_000;
export const ANNOUNCEMENT_DURATION_MS = 8000;

const hhmm = (minutes: number) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;

function holds(range: TimeRange, now: string): boolean {
  const { start_time: start, end_time: end } = range;
  return start <= end ? start <= now && now < end : now >= start || now < end;
}

/** The limits the back end applies at `now` ("%H:%M"): the first later range that holds it, else the first. */
export function selectLimits(config: SessionConfig, now: string): LimitSettings | null {
  const ranges = config.time_ranges;
  if (ranges.length === 0) return null;
  for (let i = 1; i < ranges.length; i++) {
    if (holds(ranges[i][0], now)) return ranges[i][1];
  }
  return ranges[0][1];
}

function sameLimits(a: LimitSettings, b: LimitSettings): boolean {
  return (
    a.db_a_limit === b.db_a_limit &&
    a.db_c_limit === b.db_c_limit &&
    a.per_band_limits.length === b.per_band_limits.length &&
    a.per_band_limits.every((v, i) => v === b.per_band_limits[i])
  );
}

/** The limits that will apply one minute after `now` when they differ from those now, else null. */
export function upcomingLimits(config: SessionConfig, now: Date): LimitSettings | null {
  const minute = now.getHours() * 60 + now.getMinutes();
  const current = selectLimits(config, hhmm(minute));
  const next = selectLimits(config, hhmm((minute + 1) % 1440));
  if (!current || !next || sameLimits(current, next)) return null;
  return next;
}

export function announcementText(limits: LimitSettings): string {
  return `Switching to new limits in 1 minute: dB(A): ${formatOneDecimal(limits.db_a_limit)}, dB(C): ${formatOneDecimal(limits.db_c_limit)}`;
}

let timer: ReturnType<typeof setInterval> | null = null;
// The layout re-arms on every change of the session; one change is announced once.
let lastAnnounced = '';

function check(config: SessionConfig): void {
  const now = new Date();
  const next = upcomingLimits(config, now);
  if (!next) return;
  const text = announcementText(next);
  const key = `${now.toDateString()} ${now.getHours()}:${now.getMinutes()} ${text}`;
  if (key === lastAnnounced) return;
  lastAnnounced = key;
  toast.info(text, ANNOUNCEMENT_DURATION_MS);
}

/** Clears the earlier timer, checks at once and then every minute. */
export function armLimitsAnnouncement(config: SessionConfig | null): () => void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  if (!config) return () => {};
  check(config);
  const own = setInterval(() => check(config), CHECK_INTERVAL_MS);
  timer = own;
  return () => {
    clearInterval(own);
    if (timer === own) timer = null;
  };
}
