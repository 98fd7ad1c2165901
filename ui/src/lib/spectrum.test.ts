import { BarController, BarElement, CategoryScale, Chart, LinearScale } from 'chart.js';
import { describe, expect, it } from 'vitest';
import {
  axisRange,
  BAND_LABELS,
  barHeight,
  barKind,
  barsMoved,
  barsDataset,
  barsSignature,
  keepCanvasTexts,
  showBars,
  SPECTRUM_COLOURS,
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
      measureText: (...args: unknown[]) => (drawn.push(['measure', ...args]), { width: 7 }),
    } as unknown as CanvasRenderingContext2D;
    keepCanvasTexts(ctx);
    ctx.fillText('00:01:05', 10, 20);
    ctx.fillText(String(60 + 30), 1, 2, 50);
    ctx.strokeText('dB', 3, 4);
    expect(ctx.measureText('00:01:05').width).toBe(7);
    expect(drawn).toEqual([
      ['fill', '00:01:05', 10, 20],
      ['fill', '90', 1, 2, 50],
      ['stroke', 'dB', 3, 4],
      ['measure', '00:01:05'],
    ]);
  });

  it('sets fonts and colours through the kept texts, and a gradient as it is', () => {
    const set: unknown[] = [];
    class Context {
      style: unknown = '#000000';
      get fillStyle() {
        return this.style;
      }
      set fillStyle(value: unknown) {
        set.push(value);
        this.style = value;
      }
    }
    const ctx = Object.assign(new Context(), { fillText() {}, strokeText() {}, measureText() {} }) as unknown as CanvasRenderingContext2D;
    keepCanvasTexts(ctx);
    const gradient = { addColorStop() {} };
    ctx.fillStyle = 'rgba(5, 150, 105, 0.5)';
    expect(ctx.fillStyle).toBe('rgba(5, 150, 105, 0.5)');
    ctx.fillStyle = gradient as unknown as CanvasGradient;
    expect(ctx.fillStyle).toBe(gradient);
    expect(set).toEqual(['rgba(5, 150, 105, 0.5)', gradient]);
  });
});

describe('the chart through a night', () => {
  // A canvas whose drawing does nothing: Chart.js lays the chart out and
  // builds its bars as in the window.
  function canvas() {
    const ctx: Record<string | symbol, unknown> = { measureText: () => ({ width: 10 }) };
    const context = new Proxy(ctx, { get: (target, key) => (key in target ? target[key] : () => undefined) });
    const element = { width: 850, height: 500, style: {}, getContext: () => context };
    ctx.canvas = element;
    return element as unknown as HTMLCanvasElement;
  }

  it('shows a frame a second for ten minutes with the one dataset, controller and seven bars it started with', () => {
    Chart.register(BarController, BarElement, CategoryScale, LinearScale);
    const limits = [90, 90, 90, 90, 90, 90, 90];
    const min = 50;
    const levels = (second: number) => limits.map((_, band) => 60 + ((second + 5 * band) % 40));
    const chart = new Chart(canvas(), {
      type: 'bar',
      data: { labels: ['a', 'b', 'c', 'd', 'e', 'f', 'g'], datasets: [barsDataset(levels(0), limits, min)] },
      options: { responsive: false, scales: { y: { min: 0, max: 70 } } },
    });
    const dataset = chart.data.datasets[0];
    const meta = chart.getDatasetMeta(0);
    const { controller } = meta;
    const bars = [...meta.data];

    for (let second = 1; second <= 600; second++) showBars(chart, levels(second), limits, min, second % 2 ? 'none' : undefined);

    expect(chart.data.datasets).toEqual([dataset]);
    expect(chart.data.datasets[0]).toBe(dataset);
    expect(chart.getDatasetMeta(0).controller).toBe(controller);
    expect(chart.getDatasetMeta(0).data).toEqual(bars);
    bars.forEach((bar, i) => expect(chart.getDatasetMeta(0).data[i]).toBe(bar));
    // The last frame is what the bars show: 600 + 5 * band seconds into the 40-dB cycle.
    const last = levels(600);
    expect(chart.data.datasets[0].data).toEqual(last.map((v) => v - min));
    expect(bars.map((bar) => (bar.options as unknown as { backgroundColor: string }).backgroundColor)).toEqual(
      last.map((v) => (v < 90 ? SPECTRUM_COLOURS.below.fill : SPECTRUM_COLOURS.over.fill)),
    );
    chart.destroy();
  });
});
