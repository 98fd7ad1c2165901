// The report's text forms. Local times are read in a fixed zone with summer
// time, so a wrong zone or a wrong summer-time switch shows.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Paris';

import { describe, expect, it } from 'vitest';
import {
  formatClipDuration,
  formatClipPosition,
  formatDateTime,
  formatDuration,
  formatEventDateTime,
  formatEventDuration,
  formatLimit,
  formatOffset,
  formatWholeDb,
  parseInstant,
} from './format';

describe('report text forms', () => {
  it('runs in the fixed zone', () => {
    expect(new Date(Date.UTC(2026, 0, 1)).getTimezoneOffset()).toBe(-60);
  });

  it.each([
    // [timestamp, date and time form, event date, event time]
    ['2026-03-14T20:05:09+00:00', '03/14/2026, 21:05:09', '2026-03-14', '21:05:09'],
    // nine fraction digits, as the back end writes sub-millisecond instants
    ['2026-03-14T20:05:09.999999999+00:00', '03/14/2026, 21:05:09', '2026-03-14', '21:05:09'],
    // the summer-time switch: 01:00 UTC is 03:00 local
    ['2026-03-29T00:59:59+00:00', '03/29/2026, 01:59:59', '2026-03-29', '01:59:59'],
    ['2026-03-29T01:00:00+00:00', '03/29/2026, 03:00:00', '2026-03-29', '03:00:00'],
    // the local date changes before the UTC one
    ['2026-12-31T23:30:00Z', '01/01/2027, 00:30:00', '2027-01-01', '00:30:00'],
    // another offset than UTC
    ['2026-07-01T08:00:00.5-04:00', '07/01/2026, 14:00:00', '2026-07-01', '14:00:00'],
  ])('%s reads as local time', (timestamp, dateTime, eventDate, eventTime) => {
    expect(formatDateTime(timestamp)).toBe(dateTime);
    expect(formatEventDateTime(timestamp)).toEqual([eventDate, eventTime]);
  });

  it('reads every fraction digit and refuses what is not RFC 3339', () => {
    expect(parseInstant('2026-03-14T20:05:09.123456789+00:00')).toEqual({
      seconds: Date.UTC(2026, 2, 14, 20, 5, 9) / 1000,
      nanos: 123456789,
    });
    for (const text of ['', 'yesterday', '2026-03-14 20:05', '2026-13-01T00:00:00Z', '2026-03-14T20:05:09.1234567891Z']) {
      expect(parseInstant(text), text).toBeNull();
    }
    expect(formatDateTime('not a time')).toBe('not a time');
  });

  it.each([
    [125.6, '00:02:05'],
    [0, '00:00:00'],
    [59.999, '00:00:59'],
    [3600, '01:00:00'],
    [43200, '12:00:00'],
    [360000, '100:00:00'],
  ])('duration of %s s is %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it('number forms', () => {
    expect([0, -0, 2.5, -2.5, -0.04, 1.25].map(formatOffset)).toEqual(['+0.0', '+0.0', '+2.5', '-2.5', '-0.0', '+1.3']);
    expect([102, 98.45, 118.06].map(formatLimit)).toEqual(['102.0', '98.5', '118.1']);
    // whole decibels are rounded up, as the report has always shown them
    expect([85.2, 85, 84.0001, -3.5].map(formatWholeDb)).toEqual(['86', '85', '85', '-3']);
    expect([12, 4.25, undefined, null].map(formatEventDuration)).toEqual(['12.0s', '4.3s', '-', '-']);
    // at the clip's own rate; unknown without one
    expect(formatClipDuration(48000 * 2 * 10, 2, 48000)).toBe('10.00s');
    expect(formatClipDuration(44100 * 10, 1, 44100)).toBe('10.00s');
    expect(formatClipDuration(44100 * 10, 1, null)).toBe('-');
    expect(formatClipDuration(44100 * 10, 0, 44100)).toBe('-');
  });

  it.each([
    // [clip start, event, position]
    ['2026-03-14T20:00:00+00:00', '2026-03-14T20:00:03+00:00', '0:08.0'],
    ['2026-03-14T20:00:00+00:00', '2026-03-14T20:01:00.370+00:00', '1:05.3'],
    // tenths are rounded down, counted exactly: 5.1 s is not 5.0999...
    ['2026-03-14T20:00:00+00:00', '2026-03-14T20:00:00.100+00:00', '0:05.1'],
    ['2026-03-14T20:00:00.900+00:00', '2026-03-14T20:00:01.000000001+00:00', '0:05.1'],
    ['2026-03-14T20:00:00+00:00', '2026-03-14T19:59:55.000000001+00:00', '0:00.0'],
    ['2026-03-14T20:00:00+00:00', '2026-03-14T19:59:54.999999999+00:00', '-'],
    ['2026-03-14T20:00:00+00:00', '2026-03-14T21:00:00+00:00', '60:05.0'],
  ])('event at %s in a clip opened at %s is at %s', (clip, event, position) => {
    expect(formatClipPosition(event, clip)).toBe(position);
  });
});
