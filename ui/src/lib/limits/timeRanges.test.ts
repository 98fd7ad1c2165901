import { describe, expect, it } from 'vitest';
import { displayedTime, findOverlaps, rangesOverlap, storedEnd, tidyTimeText, timesProblem } from './timeRanges';

const r = (start_time: string, end_time: string) => ({ start_time, end_time });

describe('rangesOverlap', () => {
  it.each([
    ['08:00', '12:00', '12:00', '18:00', false], // touching ends
    ['08:00', '12:01', '12:00', '18:00', true],
    ['22:00', '02:00', '01:00', '05:00', true], // wrapping, morning piece
    ['22:00', '02:00', '21:00', '22:30', true], // wrapping, evening piece
    ['22:00', '02:00', '02:00', '22:00', false], // the exact complement
    ['22:00', '02:00', '23:00', '01:00', true], // both wrap
    ['22:00', '00:00', '00:00', '01:00', false], // 00:00 end is below the start: wraps, empty morning piece
    ['00:00', '24:00', '23:59', '24:00', true], // end of day counts as 1440
  ])('%s-%s with %s-%s: %s', (a0, a1, b0, b1, expected) => {
    expect(rangesOverlap(r(a0, a1), r(b0, b1))).toBe(expected);
    expect(rangesOverlap(r(b0, b1), r(a0, a1))).toBe(expected);
  });
});

describe('findOverlaps', () => {
  it.each([
    ['two added whole days both overlap', [r('00:00', '24:00'), r('00:00', '24:00'), r('00:00', '24:00')], [1, 2]],
    ['the default is never tested', [r('00:00', '24:00'), r('08:00', '12:00')], []],
    ['only the overlapping pair is marked', [r('00:00', '24:00'), r('08:00', '12:00'), r('12:00', '18:00'), r('17:00', '19:00')], [2, 3]],
    ['a malformed time is left to the time check', [r('00:00', '24:00'), r('08:00', ''), r('00:00', '24:00')], []],
  ])('%s', (_, ranges, expected) => {
    expect([...findOverlaps(ranges)].sort()).toEqual(expected);
  });
});

describe('time texts', () => {
  it.each([
    ['08:05', '08:05'],
    ['8:05', '08:05'],
    ['0805', '08:05'],
    [' 23:59 ', '23:59'],
    ['24:00', '24:00'], // not a typed time: stays, and saving stays held
    ['25:00', '25:00'],
    ['', ''],
    ['ab:cd', 'ab:cd'],
  ])('%j is tidied to %j', (typed, tidy) => {
    expect(tidyTimeText(typed)).toBe(tidy);
  });

  it('shows the end of the day as 23:59 and keeps 24:00 while 23:59 is left alone', () => {
    expect(displayedTime('24:00')).toBe('23:59');
    expect(displayedTime('18:00')).toBe('18:00');
    expect(storedEnd('23:59', '24:00')).toBe('24:00');
    expect(storedEnd('23:59', '22:00')).toBe('23:59');
    expect(storedEnd('23:58', '24:00')).toBe('23:58');
  });

  it.each([
    ['well-formed times', [r('00:00', '24:00'), r('08:00', '24:00'), r('22:00', '02:00')], null],
    ['the default range is not checked', [r('x', 'y'), r('08:00', '09:00')], null],
    ['an emptied start', [r('00:00', '24:00'), r('', '09:00')], 2],
    ['24:00 as a start', [r('00:00', '24:00'), r('24:00', '09:00')], 2],
    ['an hour past the day', [r('00:00', '24:00'), r('08:00', '09:00'), r('08:00', '24:01')], 3],
    ['one-digit hours', [r('00:00', '24:00'), r('8:00', '09:00')], 2],
    ['minutes past 59', [r('00:00', '24:00'), r('08:60', '09:00')], 2],
  ])('%s', (_, ranges, period) => {
    const problem = timesProblem(ranges);
    if (period === null) expect(problem).toBeNull();
    else expect(problem).toBe(`Times must be HH:MM, from 00:00 to 23:59 (period ${period})`);
  });
});
