// The rules of the meters: which segments light, their colours and tooltips,
// and the short-term meter's status and countdown ring.
import { shortestDecimal } from './format';

export type Zone = 'green' | 'yellow' | 'red';

export const ZONE_COLOURS: Record<Zone, { active: string; inactive: string; glow: string }> = {
  green: { active: '#84cc16', inactive: '#365314', glow: 'rgba(0, 249, 0, .8)' },
  yellow: { active: '#eab308', inactive: '#713f12', glow: 'rgba(249, 220, 0, .8)' },
  red: { active: '#e11d48', inactive: '#4c0519', glow: 'rgba(225, 29, 72, .8)' },
};

export interface SegmentRule {
  segments: number; // S
  dbPerSegment: number; // D
  firstRedIndex: number; // R
  limit: number; // L
}

/** The highest lit segment, -1 when none is lit: segment i lights when x > L + (i − R)·D. */
export function topLitIndex(level: number, rule: SegmentRule): number {
  const { segments, dbPerSegment, firstRedIndex, limit } = rule;
  if (Number.isNaN(level)) return -1;
  return Math.max(-1, Math.min(segments - 1, firstRedIndex + Math.ceil((level - limit) / dbPerSegment) - 1));
}

/** The first segment of the orange zone: the 2 dB below the limit. */
export function orangeStart(rule: SegmentRule): number {
  return rule.firstRedIndex - Math.ceil(2 / rule.dbPerSegment);
}

export function zoneOf(index: number, rule: SegmentRule): Zone {
  if (index < orangeStart(rule)) return 'green';
  return index < rule.firstRedIndex ? 'yellow' : 'red';
}

export interface SegmentView {
  lit: boolean;
  colour: string;
  glow: string | null;
  tooltip: string;
}

export function segmentViews(level: number, rule: SegmentRule): SegmentView[] {
  const top = topLitIndex(level, rule);
  return Array.from({ length: rule.segments }, (_, i) => {
    const colours = ZONE_COLOURS[zoneOf(i, rule)];
    const lit = i <= top;
    const edge = rule.limit + (i - rule.firstRedIndex + 1) * rule.dbPerSegment;
    return {
      lit,
      colour: lit ? colours.active : colours.inactive,
      glow: lit ? `0px 0px 13.4px ${colours.glow}` : null,
      tooltip: `${shortestDecimal(edge)} dB`,
    };
  });
}

/** The colour of the level number, the card's border and the trend arrow. */
export function levelColour(level: number, rule: SegmentRule): string {
  return ZONE_COLOURS[zoneOf(topLitIndex(level, rule), rule)].active;
}

/** The grey of a meter whose input is lost: neither a zone nor a level. */
export const LOST_COLOUR = '#9ca3af';

export type ShortTermState = 'appropriate' | 'exceeding' | 'returning' | 'excessive';

/** Minus infinity counts as below any limit. */
export function shortTermState(running: number, shortTerm: number, limit: number): ShortTermState {
  const runningOver = running >= limit;
  const shortOver = shortTerm >= limit;
  if (!runningOver) return shortOver ? 'exceeding' : 'appropriate';
  return shortOver ? 'excessive' : 'returning';
}

/** The ring's span: the largest time seen since the time last was null. */
export function nextSpan(span: number | null, time: number | null): number | null {
  if (time === null) return null;
  return span === null || time > span ? time : span;
}

/** How full the ring is: it fills while a crossing comes closer, empties while a return does. */
export function ringPercent(state: ShortTermState, time: number | null, span: number | null): number {
  if (time === null || span === null || !(span > 0)) return 0;
  const share = (time / span) * 100;
  return Math.min(100, Math.max(0, state === 'exceeding' ? 100 - share : share));
}

/** The number's font size in a box: the smaller of its height − 2 and a third of its width. */
export function fittedFontSize(width: number, height: number): number {
  if (!(width > 0) || !(height > 0)) return 100;
  return Math.max(1, Math.min(height - 2, 0.33 * width));
}
