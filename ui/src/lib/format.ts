// Number and time texts shared by the meters, the spectrum and the notifications.

/**
 * One decimal, a halfway value rounded away from zero. The value is first cut
 * to 15 significant digits, so that a level such as 94.05 (stored as
 * 94.04999…) rounds as it reads; "-0.0" is never shown.
 */
export function formatOneDecimal(value: number): string {
  if (!Number.isFinite(value)) return '--';
  const tenths = Math.round(Number((Math.abs(value) * 10).toPrecision(15)));
  if (tenths === 0) return '0.0';
  const text = `${Math.floor(tenths / 10)}.${tenths % 10}`;
  return value < 0 ? `-${text}` : text;
}

/** A number in its shortest decimal form, without binary noise (101.5, 102). */
export function shortestDecimal(value: number): string {
  return String(Number(value.toPrecision(12)));
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Seconds as hh:mm:ss; hours are not limited to two digits. */
export function formatTime(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(total % 60)}`;
}

/** The local time of day, hh:mm:ss. */
export const clockTime = (at: Date): string => `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}`;

/** An RFC 3339 instant as local date and time, yyyy-mm-dd hh:mm:ss (the text as given when it is not one). */
export function localDateTime(instant: string): string {
  const at = new Date(instant);
  if (Number.isNaN(at.getTime())) return instant;
  return `${at.getFullYear()}-${twoDigits(at.getMonth() + 1)}-${twoDigits(at.getDate())} ${clockTime(at)}`;
}

/** An integration duration as its label: "15 min", "1 h", "10 s". */
export function formatDuration(seconds: number): string {
  if (seconds >= 3600 && seconds % 3600 === 0) return `${seconds / 3600} h`;
  if (seconds >= 60 && seconds % 60 === 0) return `${seconds / 60} min`;
  if (seconds >= 60) return `${Math.floor(seconds / 60 + 0.5)} min`;
  return `${seconds} s`;
}
