import { describe, expect, it } from 'vitest';
import {
  axisRange,
  BAND_LABELS,
  barHeight,
  barKind,
  barsMoved,
  barsSignature,
  keepCanvasTexts,
  shownValues,
  sizeFactor,
  tickLabel,
  tooltipText,
} from './spectrum';

describe('spectrum scale', () => {
  it('shows 63 Hz to 4 kHz only', () => {
    expect(shownValues(BAND_LABELS, '')).toEqual(['63Hz', '125Hz', '250Hz', '500Hz', '1kHz', '2kHz', '4kHz']);
    expect(shownValues([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], -1)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(shownValues([], 0)).toEqual([0, 0, 0, 0, 0, 0, 0]);
  });

  it.each([
    { level: 100, limit: 100, min: 50, kind: 'over', height: 50, what: 'at the band limit: red' },
    { level: 99.9, limit: 100, min: 50, kind: 'below', height: 49.9, what: 'below the limit: green' },
    { level: 45, limit: 100, min: 50, kind: 'empty', height: -5, what: 'below the axis: no visible bar' },
    { level: 0, limit: 100, min: 50, kind: 'empty', height: -50, what: 'the zero frame with min 50' },
    { level: null, limit: 100, min: 50, kind: 'empty', height: 0, what: 'no level' },
    { level: Number.NaN, limit: 100, min: 50, kind: 'empty', height: 0, what: 'not finite' },
  ])('$what', ({ level, limit, min, kind, height }) => {
    expect(barKind(level, limit, min)).toBe(kind);
    expect(barHeight(level, min)).toBeCloseTo(height, 9);
  });

  it('min 40, max 130: ticks every 10 read 40 to 130 and a 100 dB limit lies at the tick labelled 100', () => {
    const { min, max } = axisRange(40, 130);
    const ticks = Array.from({ length: (max - min) / 10 + 1 }, (_, i) => i * 10);
    expect(ticks.map((t) => tickLabel(t, min))).toEqual(['40', '50', '60', '70', '80', '90', '100', '110', '120', '130']);
    expect(tickLabel(barHeight(100, min), min)).toBe('100');
  });

  it('an axis whose maximum is not above its minimum still has a range', () => {
    expect(axisRange(80, 80)).toEqual({ min: 80, max: 81 });
    expect(axisRange(50, 120)).toEqual({ min: 50, max: 120 });
  });

  it.each([
    [94.05, '94.1 dB'],
    [null, '-∞ dB'],
    [Number.NEGATIVE_INFINITY, '-∞ dB'],
  ])('tooltip of %s: %s', (level, text) => {
    expect(tooltipText(level)).toBe(text);
  });

  it.each([
    [undefined, 1],
    [0, 1],
    [425, 0.6],
    [850, 1],
    [1700, 1.5],
  ])('size factor of width %s: %s', (width, factor) => {
    expect(sizeFactor(width)).toBe(factor);
  });
});

describe('which frames are drawn', () => {
  const limits = Array(7).fill(100);
  const levels = (v: number) => [60, 70, 80, v, 80, 70, 60];
  // 70 dB over 700 px: 10 px per dB.
  const sign = (v: number, min = 50) => barsSignature(levels(v), limits, min, 120, 700);

  it.each([
    { what: 'a change below one pixel', a: 94.01, b: 94.04, same: true },
    { what: 'a change of one pixel', a: 94.0, b: 94.1, same: false },
    { what: 'a bar turning red', a: 99.99, b: 100, same: false },
    { what: 'levels above the axis top', a: 130, b: 140, same: true },
    { what: 'levels below the axis', a: 20, b: 40, same: true },
  ])('$what: same picture $same', ({ a, b, same }) => {
    expect(sign(a) === sign(b)).toBe(same);
  });

  it('a new axis minimum moves every bar', () => {
    expect(sign(94, 50)).not.toBe(sign(94, 40));
  });

  it.each([
    { a: 94, b: 94.1, moved: 1 },
    { a: 94, b: 95, moved: 10 },
    { a: 94, b: 100, moved: Infinity }, // turned red
    { a: 94, b: 94, moved: 0 },
  ])('from $a to $b a bar moves $moved px', ({ a, b, moved }) => {
    expect(barsMoved(sign(a), sign(b))).toBe(moved);
  });
});

describe('canvas texts', () => {
  it('draws what it is given, where it is given, through the kept texts', () => {
    const drawn: unknown[][] = [];
    const ctx = {
      fillText: (...args: unknown[]) => drawn.push(['fill', ...args]),
      strokeText: (...args: unknown[]) => drawn.push(['stroke', ...args]),
    } as unknown as CanvasRenderingContext2D;
    keepCanvasTexts(ctx);
    ctx.fillText('00:01:05', 10, 20);
    ctx.fillText(String(60 + 30), 1, 2, 50);
    ctx.strokeText('dB', 3, 4);
    expect(drawn).toEqual([
      ['fill', '00:01:05', 10, 20],
      ['fill', '90', 1, 2, 50],
      ['stroke', 'dB', 3, 4],
    ]);
  });
});
