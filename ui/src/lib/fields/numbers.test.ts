import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clampNumber, committedLimit, holdToRepeat, stepValue, typedNumber } from './numbers';

describe('stepping and clamping', () => {
  it.each([
    [100, 0.5, 100.5],
    [179.8, 0.5, 180], // clamped at the maximum
    [0.2, -0.5, 0], // and at the minimum
    [0.1, 0.2, 0.3], // not 0.30000000000000004
    [1.23456, 0.00001, 1.2346], // 4 decimals
  ])('%d stepped by %d gives %d', (value, delta, expected) => {
    expect(stepValue(value, delta, 0, 180)).toBe(expected);
  });

  it.each([
    ['130', 102, 102],
    ['-5', 118, 0],
    ['55.5', 102, 55.5],
    ['', 102, 0], // an emptied field stores 0
    ['x', 118, 0],
  ])('a limit left as %j (at most %d) stores %d', (text, max, expected) => {
    expect(committedLimit(text, max)).toBe(expected);
  });

  it('clamps into the bounds', () => {
    expect([clampNumber(-1, 0, 5), clampNumber(6, 0, 5), clampNumber(2.5, 0, 5)]).toEqual([0, 5, 2.5]);
  });

  it.each(['', '  ', 'abc', '1e400'])('%j holds no number', (text) => {
    expect(typedNumber(text)).toBeNull();
  });
});

describe('holdToRepeat', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('steps at once, then from 390 ms every 90 ms until released', () => {
    const step = vi.fn();
    const arrow = holdToRepeat(step);
    arrow.press();
    expect(step).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(389);
    expect(step).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(step).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(610); // held for one second in all
    expect(step).toHaveBeenCalledTimes(8);
    arrow.release();
    vi.advanceTimersByTime(5000);
    expect(step).toHaveBeenCalledTimes(8);
  });

  it('a short press is one step, and a new press restarts the delay', () => {
    const step = vi.fn();
    const arrow = holdToRepeat(step);
    arrow.press();
    vi.advanceTimersByTime(200);
    arrow.release();
    vi.advanceTimersByTime(1000);
    expect(step).toHaveBeenCalledTimes(1);
    arrow.press();
    arrow.press(); // a second press without a release must not leave two repeaters
    vi.advanceTimersByTime(390);
    expect(step).toHaveBeenCalledTimes(4);
    arrow.release();
  });
});
