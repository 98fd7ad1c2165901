// The text forms of the session report. Everything is formatted here from
// plain numbers, never through the engine's locale support, so the report
// reads the same in every web engine; local times follow the engine's time zone.

/** An instant read from an RFC 3339 text, exact to the nanosecond. */
export interface Instant {
  /** Whole seconds since the Unix epoch (UTC). */
  seconds: number;
  /** Nanoseconds within that second, 0 to 999,999,999. */
  nanos: number;
}

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/**
 * Reads an RFC 3339 timestamp such as "2026-03-14T20:05:09.123456789+00:00".
 * Our own reader: engines differ on fractions of more than three digits.
 * Null for any other text.
 */
export function parseInstant(text: string): Instant | null {
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  let offsetSeconds = 0;
  if (!m[8]) {
    const sign = m[9] === '-' ? -1 : 1;
    offsetSeconds = sign * (Number(m[10]) * 3600 + Number(m[11]) * 60);
  }
  const utcMillis = Date.UTC(year, month - 1, day, hour, minute, second);
  const nanos = m[7] ? Number(m[7].padEnd(9, '0')) : 0;
  return { seconds: utcMillis / 1000 - offsetSeconds, nanos };
}

/** Nanoseconds from `from` to `to` (exact while below 2^53, about 104 days). */
export function nanosBetween(from: Instant, to: Instant): number {
  return (to.seconds - from.seconds) * 1e9 + (to.nanos - from.nanos);
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

function localParts(instant: Instant) {
  const d = new Date(instant.seconds * 1000);
  return {
    year: String(d.getFullYear()).padStart(4, '0'),
    month: pad2(d.getMonth() + 1),
    day: pad2(d.getDate()),
    time: `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`,
  };
}

/** "03/14/2026, 21:05:09" in local time; an unreadable text is shown as it is. */
export function formatDateTime(timestamp: string): string {
  const instant = parseInstant(timestamp);
  if (!instant) return timestamp;
  const p = localParts(instant);
  return `${p.month}/${p.day}/${p.year}, ${p.time}`;
}

/** ["2026-03-14", "21:05:09"] in local time; an unreadable text fills both cells as it is. */
export function formatEventDateTime(timestamp: string): [string, string] {
  const instant = parseInstant(timestamp);
  if (!instant) return [timestamp, timestamp];
  const p = localParts(instant);
  return [`${p.year}-${p.month}-${p.day}`, p.time];
}

/** Whole hours, minutes and seconds, each rounded down: 125.6 gives "00:02:05". */
export function formatDuration(seconds: number): string {
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(whole % 60)}`;
}

/** One decimal with a plus sign before values of 0 or more: "+0.0", "-2.5". */
export function formatOffset(value: number): string {
  return (value >= 0 ? '+' : '') + value.toFixed(1);
}

/** One decimal: "102.0". */
export function formatLimit(value: number): string {
  return value.toFixed(1);
}

/** The value rounded up to the next whole decibel: 85.2 gives "86". */
export function formatWholeDb(value: number): string {
  return String(Math.ceil(value));
}

/** "12.0s", or "-" for an event without a duration. */
export function formatEventDuration(seconds: number | undefined | null): string {
  return seconds === undefined || seconds === null ? '-' : `${seconds.toFixed(1)}s`;
}

/**
 * Where an event lies in its clip, which begins 5 s before its start time:
 * "1:05.3" for 65.37 s, tenths rounded down; "-" before the clip begins.
 * Counted in whole nanoseconds so that no tenth is lost to binary fractions.
 */
export function formatClipPosition(eventTime: string, clipStartTime: string): string {
  const event = parseInstant(eventTime);
  const clip = parseInstant(clipStartTime);
  if (!event || !clip) return '-';
  const p = nanosBetween(clip, event) + 5e9;
  if (p < 0) return '-';
  const tenths = Math.floor(p / 1e8);
  const wholeSeconds = Math.floor(tenths / 10);
  return `${Math.floor(wholeSeconds / 60)}:${pad2(wholeSeconds % 60)}.${tenths % 10}`;
}

/**
 * A clip's length at the rate its own header states: "10.00s"; "-" when the
 * clip could not be read (no rate, or no channels).
 */
export function formatClipDuration(sampleCount: number, channels: number, sampleRate: number | null): string {
  if (!sampleRate || !channels) return '-';
  return `${(sampleCount / sampleRate / channels).toFixed(2)}s`;
}
