// Time periods of the day: "HH:MM" texts, an end of "24:00" meaning the end
// of the day, and ranges whose end lies before their start running past
// midnight.

import type { TimeRange } from '../contract';

const MINUTES_PER_DAY = 1440;
const TIME_TEXT = /^([01]\d|2[0-3]):([0-5]\d)$/;

/** A time the person may type: "00:00" to "23:59", two digits each. */
export function isTimeText(text: string): boolean {
  return TIME_TEXT.test(text);
}

/** A time the back end may be sent: a typed time, or "24:00" as an end. */
export function isStoredTime(text: string, asEnd: boolean): boolean {
  return isTimeText(text) || (asEnd && text === '24:00');
}

/** How a stored time is shown: the end of the day reads as its last minute. */
export function displayedTime(stored: string): string {
  return stored === '24:00' ? '23:59' : stored;
}

/**
 * The value stored for an end field: the field still showing "23:59" for a
 * stored "24:00" keeps "24:00", so an edit of the start alone does not cut a
 * minute off the day.
 */
export function storedEnd(shown: string, previous: string): string {
  return shown === '23:59' && previous === '24:00' ? '24:00' : shown;
}

function minutes(text: string): number {
  if (text === '24:00') return MINUTES_PER_DAY;
  const [h, m] = text.split(':').map(Number);
  return h * 60 + m;
}

/** A range as pieces [from, to) of one day. */
function pieces(range: TimeRange): [number, number][] {
  const start = minutes(range.start_time);
  const end = minutes(range.end_time);
  return end < start
    ? [
        [start, MINUTES_PER_DAY],
        [0, end],
      ]
    : [[start, end]];
}

export function rangesOverlap(a: TimeRange, b: TimeRange): boolean {
  return pieces(a).some(([a0, a1]) => pieces(b).some(([b0, b1]) => a0 < b1 && b0 < a1));
}

/**
 * Indices from 1 on whose range overlaps another range from 1 on. The first
 * range is the default that applies when no other does: it overlaps nothing.
 * Ranges with a malformed time are left out here; saving is held back for
 * them on their own account.
 */
export function findOverlaps(ranges: TimeRange[]): Set<number> {
  const found = new Set<number>();
  const usable = (r: TimeRange) => isStoredTime(r.start_time, false) && isStoredTime(r.end_time, true);
  for (let i = 1; i < ranges.length; i++) {
    if (!usable(ranges[i])) continue;
    for (let j = i + 1; j < ranges.length; j++) {
      if (usable(ranges[j]) && rangesOverlap(ranges[i], ranges[j])) {
        found.add(i);
        found.add(j);
      }
    }
  }
  return found;
}

/**
 * What a time field makes of a finished entry: "8:05" and "0805" become
 * "08:05"; anything else stays as typed (and keeps saving disabled).
 */
export function tidyTimeText(text: string): string {
  const match = /^\s*(\d{1,2}):?(\d{2})\s*$/.exec(text);
  if (!match) return text;
  const tidy = `${match[1].padStart(2, '0')}:${match[2]}`;
  return isTimeText(tidy) ? tidy : text;
}

/**
 * Why the list cannot be saved yet, or null when it can. Every editable time
 * must be "HH:MM" from 00:00 to 23:59, or "24:00" as an end. The first range
 * has no time fields: its times are whatever the configuration holds.
 */
export function timesProblem(ranges: TimeRange[]): string | null {
  for (let i = 1; i < ranges.length; i++) {
    const { start_time, end_time } = ranges[i];
    if (!isStoredTime(start_time, false) || !isStoredTime(end_time, true)) {
      return `Times must be HH:MM, from 00:00 to 23:59 (period ${i + 1})`;
    }
  }
  return null;
}
