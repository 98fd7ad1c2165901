// What the spectrum chart draws: the seven bands 63 Hz to 4 kHz as bars
// relative to the axis minimum, coloured against their band limits.
import type { Chart } from 'chart.js';
import { formatOneDecimal } from './format';

export const BAND_LABELS = ['31Hz', '63Hz', '125Hz', '250Hz', '500Hz', '1kHz', '2kHz', '4kHz', '8kHz', '16kHz'];
/** The band indices shown, in order: 31 Hz, 8 kHz and 16 kHz are left out. */
export const SHOWN_BANDS = [1, 2, 3, 4, 5, 6, 7];

export const SPECTRUM_COLOURS = {
  below: { fill: 'rgba(5, 150, 105, 0.5)', edge: '#059669' },
  over: { fill: 'rgba(190, 28, 28, 0.5)', edge: '#be1c1c' },
  empty: { fill: 'rgba(0, 0, 0, 0)', edge: '#2a2a3a' },
  threshold: '#ff9500',
  plot: '#202426',
  guide: 'rgba(255, 255, 255, 0.1)',
  grid: 'rgba(255, 255, 255, 0.05)',
  overflowBox: '#1c1e1f',
} as const;

/** Pick the shown bands of a ten-value band array. */
export function shownValues<T>(values: readonly T[], fallback: T): T[] {
  return SHOWN_BANDS.map((i) => values[i] ?? fallback);
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The plotted height: the level above the axis minimum, 0 for no level. */
export function barHeight(level: number | null | undefined, min: number): number {
  return finite(level) ? level - min : 0;
}

export type BarKind = keyof Pick<typeof SPECTRUM_COLOURS, 'below' | 'over' | 'empty'>;

/** Empty below the axis or without a level; red at or above the band limit. */
export function barKind(level: number | null | undefined, limit: number, min: number): BarKind {
  if (!finite(level) || level < min) return 'empty';
  return level < limit ? 'below' : 'over';
}

// The engine keeps about 150 bytes for every text object drawn on a canvas,
// for as long as the page lives, even once the page has let go of the text.
// Chart.js draws the tick labels it makes anew at every frame of an
// animation, and the overflow times were made anew at every frame: the page
// grew by megabytes a minute. Each text is drawn from the one object kept for
// its content: there are few (ticks), and while a level is over its limit
// one new overflow time a second.
const drawnTexts = new Map<string, string>();

/** The one object kept for `text`'s content, to be drawn on a canvas. */
export function canvasText(text: string): string {
  const kept = drawnTexts.get(text);
  if (kept !== undefined) return kept;
  drawnTexts.set(text, text);
  return text;
}

/** Makes `ctx` draw and measure every text from the object kept for its content, whoever draws on it. */
export function keepCanvasTexts(ctx: CanvasRenderingContext2D): void {
  const fillText = ctx.fillText;
  const strokeText = ctx.strokeText;
  const measureText = ctx.measureText;
  ctx.fillText = (text, ...rest) => fillText.call(ctx, canvasText(String(text)), ...rest);
  ctx.strokeText = (text, ...rest) => strokeText.call(ctx, canvasText(String(text)), ...rest);
  ctx.measureText = (text) => measureText.call(ctx, canvasText(String(text)));
  // Fonts and colours are texts too, set anew at every frame (an animated
  // colour is a new text at each step).
  for (const name of ['font', 'fillStyle', 'strokeStyle'] as const) {
    const property = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(ctx), name);
    if (!property?.get || !property.set) continue;
    const { get, set } = property;
    Object.defineProperty(ctx, name, {
      get: () => get.call(ctx),
      set: (value: unknown) => set.call(ctx, typeof value === 'string' ? canvasText(value) : value),
      configurable: true,
    });
  }
}

/** The bars' values and colours, in the arrays that the chart's one dataset keeps. */
export interface BarsDataset {
  data: number[];
  backgroundColor: string[];
  borderColor: string[];
}

/** A frame's bars, as new arrays: for the chart's first drawing. */
export function barsDataset(levels: (number | null)[], limits: number[], min: number): BarsDataset {
  const bars = { data: [], backgroundColor: [], borderColor: [] };
  fillBars(bars, levels, limits, min);
  return bars;
}

/**
 * Writes a frame's bars into the arrays `bars` already holds. The chart is
 * given a frame every second through a night: a new dataset each time made
 * the chart build its dataset's controller and bars anew every second, and
 * the page grew by megabytes a minute.
 */
export function fillBars(bars: BarsDataset, levels: (number | null)[], limits: number[], min: number): void {
  levels.forEach((v, i) => {
    const kind = barKind(v, limits[i], min);
    bars.data[i] = barHeight(v, min);
    bars.backgroundColor[i] = SPECTRUM_COLOURS[kind].fill;
    bars.borderColor[i] = SPECTRUM_COLOURS[kind].edge;
  });
  for (const values of [bars.data, bars.backgroundColor, bars.borderColor]) values.length = levels.length;
}

/** Shows a frame's bars on `chart` (animated, or at once with 'none'), in its one dataset's arrays. */
export function showBars(chart: Chart<'bar'>, levels: (number | null)[], limits: number[], min: number, mode?: 'none'): void {
  fillBars(chart.data.datasets[0] as unknown as BarsDataset, levels, limits, min);
  chart.update(mode);
}

/** Tick labels read in dB: the plotted value plus the minimum. */
export function tickLabel(plotted: number, min: number): string {
  return String(plotted + min);
}

export function tooltipText(level: number | null | undefined): string {
  if (!finite(level)) return '-∞ dB';
  return `${formatOneDecimal(level)} dB`;
}

/** The size factor of a width: width / 850 held to 0.6..1.5, 1 when unknown. */
export function sizeFactor(width: number | null | undefined): number {
  if (!finite(width) || width <= 0) return 1;
  return Math.min(1.5, Math.max(0.6, width / 850));
}

/** The axis's level range; a maximum not above the minimum is raised to one step above it. */
export function axisRange(min: number, max: number): { min: number; max: number } {
  return { min, max: max > min ? max : min + 1 };
}

/**
 * What the bars look like on a plot `plotHeight` pixels high: each bar's
 * colour and its top in whole pixels. Two frames with the same signature
 * draw the same picture, so the second one need not be drawn at all (a
 * redraw of the window is the page's largest cost while recording).
 */
export function barsSignature(levels: (number | null)[], limits: number[], min: number, max: number, plotHeight: number): string {
  const pixelsPerDb = plotHeight / (max - min);
  return levels
    .map((v, i) => {
      const kind = barKind(v, limits[i], min);
      return kind === 'empty' ? kind : `${kind}:${Math.round(Math.min(barHeight(v, min), max - min) * pixelsPerDb)}`;
    })
    .join(',');
}

/** Bars that move less than this between two frames are redrawn without animation. */
export const ANIMATED_MOVE_PX = 3;

/** The largest move of a bar's top between two signatures, in pixels; a colour change counts as a large move. */
export function barsMoved(before: string, after: string): number {
  const a = before.split(',');
  const b = after.split(',');
  if (a.length !== b.length) return Infinity;
  let moved = 0;
  for (let i = 0; i < a.length; i++) {
    const [kindA, pxA] = a[i].split(':');
    const [kindB, pxB] = b[i].split(':');
    if (kindA !== kindB) return Infinity;
    if (pxA !== undefined) moved = Math.max(moved, Math.abs(Number(pxA) - Number(pxB)));
  }
  return moved;
}
