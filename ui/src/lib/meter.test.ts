import { describe, expect, it } from 'vitest';
import {
  fittedFontSize,
  levelColour,
  nextSpan,
  orangeStart,
  ringPercent,
  segmentViews,
  shortTermState,
  topLitIndex,
  zoneOf,
  ZONE_COLOURS,
  type SegmentRule,
} from './meter';

const defaults: SegmentRule = { segments: 20, dbPerSegment: 0.5, firstRedIndex: 16, limit: 102 };

describe('segment bar', () => {
  it.each([
    { level: -Infinity, top: -1, what: 'no level lights nothing' },
    { level: 0, top: -1, what: 'far below' },
    { level: 94, top: -1, what: 'exactly L − 8 dB' },
    { level: 94.01, top: 0, what: 'segment 0 lights above L − 8 dB' },
    { level: 102, top: 15, what: 'at the limit no red segment' },
    { level: 102.25, top: 16, what: '0.25 dB above: exactly one red segment' },
    { level: 103.5, top: 18, what: 'at L + 1.5 the last segment is still dark' },
    { level: 103.51, top: 19, what: 'the last segment lights above L + 1.5' },
    { level: 150, top: 19, what: 'never beyond the last segment' },
  ])('$what', ({ level, top }) => {
    expect(topLitIndex(level, defaults)).toBe(top);
    const lit = segmentViews(level, defaults).map((s) => s.lit);
    expect(lit).toEqual(Array.from({ length: 20 }, (_, i) => i <= top));
  });

  it.each([
    { rule: defaults, zones: 'g'.repeat(12) + 'y'.repeat(4) + 'r'.repeat(4) },
    { rule: { ...defaults, dbPerSegment: 1 }, zones: 'g'.repeat(14) + 'yy' + 'r'.repeat(4) },
    { rule: { ...defaults, dbPerSegment: 3 }, zones: 'g'.repeat(15) + 'y' + 'r'.repeat(4) },
    { rule: { ...defaults, segments: 6, firstRedIndex: 2 }, zones: 'yyrrrr' },
  ])('zones with D $rule.dbPerSegment and R $rule.firstRedIndex: $zones', ({ rule, zones }) => {
    const seen = Array.from({ length: rule.segments }, (_, i) => zoneOf(i, rule)[0]).join('');
    expect(seen).toBe(zones);
  });

  it('a negative orange start leaves the number yellow while nothing is lit', () => {
    const rule = { ...defaults, segments: 6, firstRedIndex: 2 };
    expect(orangeStart(rule)).toBe(-2);
    expect(levelColour(-Infinity, rule)).toBe(ZONE_COLOURS.yellow.active);
  });

  it.each([
    { level: -Infinity, colour: ZONE_COLOURS.green.active },
    { level: 99.9, colour: ZONE_COLOURS.green.active },
    { level: 100.1, colour: ZONE_COLOURS.yellow.active },
    { level: 102, colour: ZONE_COLOURS.yellow.active },
    { level: 102.25, colour: ZONE_COLOURS.red.active },
  ])('level $level is coloured $colour', ({ level, colour }) => {
    expect(levelColour(level, defaults)).toBe(colour);
  });

  it('lit segments take the active colour and glow, dark ones the inactive colour', () => {
    const views = segmentViews(102.25, defaults);
    expect(views[16]).toMatchObject({ lit: true, colour: '#e11d48', glow: '0px 0px 13.4px rgba(225, 29, 72, .8)' });
    expect(views[17]).toMatchObject({ lit: false, colour: '#4c0519', glow: null });
    expect(views[0]).toMatchObject({ colour: '#84cc16', glow: '0px 0px 13.4px rgba(0, 249, 0, .8)' });
    expect(views[12]).toMatchObject({ colour: '#eab308' });
  });

  it('tooltips name the upper edge of each segment', () => {
    const tips = segmentViews(0, defaults).map((s) => s.tooltip);
    expect(tips[0]).toBe('94.5 dB');
    expect(tips[15]).toBe('102 dB');
    expect(tips[19]).toBe('104 dB');
    expect(segmentViews(0, { ...defaults, limit: 101.5 }).map((s) => s.tooltip)[16]).toBe('102 dB');
  });
});

describe('short-term meter', () => {
  it.each([
    { x: 90, s: 95, state: 'appropriate' },
    { x: 90, s: 102, state: 'exceeding' },
    { x: 102, s: 101.9, state: 'returning' },
    { x: 102, s: 102, state: 'excessive' },
    { x: -Infinity, s: -Infinity, state: 'appropriate' },
    { x: -Infinity, s: 110, state: 'exceeding' },
  ])('running $x, short-term $s against 102: $state', ({ x, s, state }) => {
    expect(shortTermState(x, s, 102)).toBe(state);
  });

  it('the ring fills while a crossing comes closer and keeps its span until the time is null', () => {
    let span: number | null = null;
    const seen: [number, number | null][] = [];
    for (const t of [600, 300, 0]) {
      span = nextSpan(span, t);
      seen.push([ringPercent('exceeding', t, span), span]);
    }
    expect(seen).toEqual([
      [0, 600],
      [50, 600],
      [100, 600],
    ]);
    expect(nextSpan(span, null)).toBeNull();
    expect(nextSpan(600, 700)).toBe(700);
  });

  it.each([
    { state: 'returning', t: 150, span: 600, percent: 25 },
    { state: 'exceeding', t: 150, span: 600, percent: 75 },
    { state: 'exceeding', t: null, span: 600, percent: 0 },
    { state: 'returning', t: 5, span: 0, percent: 0 },
    { state: 'returning', t: 900, span: 600, percent: 100 },
  ] as const)('$state with $t of $span: $percent %', ({ state, t, span, percent }) => {
    expect(ringPercent(state, t, span)).toBe(percent);
  });
});

describe('fittedFontSize', () => {
  it.each([
    [0, 0, 100],
    [600, 100, 98],
    [300, 400, 99],
  ])('box %s × %s gives %s px', (w, h, size) => {
    expect(fittedFontSize(w, h)).toBe(size);
  });
});
