import { describe, expect, it } from 'vitest';
import { formatDuration, formatOneDecimal, formatTime, shortestDecimal } from './format';

describe('formatOneDecimal', () => {
  it.each([
    [94.05, '94.1'], // stored as 94.0499…: bare toFixed(1) gives "94.0"
    [-94.05, '-94.1'],
    [1.45, '1.5'], // toFixed(1) gives "1.4"
    [0.25, '0.3'],
    [-0.25, '-0.3'],
    [102, '102.0'],
    [101.94, '101.9'],
    [-0.04, '0.0'],
    [0, '0.0'],
    [Number.NaN, '--'],
    [Number.POSITIVE_INFINITY, '--'],
    [Number.NEGATIVE_INFINITY, '--'],
  ])('%s reads %s', (value, text) => {
    expect(formatOneDecimal(value)).toBe(text);
  });
});

describe('formatTime', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [600, '00:10:00'],
    [3599, '00:59:59'],
    [3600, '01:00:00'],
    [86399, '23:59:59'],
    [360000, '100:00:00'],
    [61.9, '00:01:01'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [900, '15 min'],
    [3600, '1 h'],
    [7200, '2 h'],
    [5400, '90 min'],
    [90, '2 min'],
    [150, '3 min'],
    [61, '1 min'],
    [60, '1 min'],
    [59, '59 s'],
    [10, '10 s'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('shortestDecimal', () => {
  it.each([
    [102, '102'],
    [101.5, '101.5'],
    [101.3 + 0.5, '101.8'],
  ])('%s reads %s', (value, text) => {
    expect(shortestDecimal(value)).toBe(text);
  });
});
