import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { announcementText, armLimitsAnnouncement, selectLimits, upcomingLimits } from './limitsAnnouncement';
import type { LimitSettings, SessionConfig } from './contract';
import { toasts } from './toast';

const limits = (a: number, c: number): LimitSettings => ({ db_a_limit: a, db_c_limit: c, per_band_limits: Array(10).fill(100) });
const DEFAULT = limits(102, 118);
const config = (...ranges: [string, string, LimitSettings][]): SessionConfig => ({
  time_ranges: [
    [{ start_time: '00:00', end_time: '24:00' }, DEFAULT],
    ...ranges.map(([s, e, l]) => [{ start_time: s, end_time: e }, l] as const),
  ].map(([r, l]) => [r, l]) as SessionConfig['time_ranges'],
});
const at = (hhmm: string) => {
  const [h, m] = hhmm.split(':').map(Number);
  return new Date(2026, 5, 1, h, m, 30);
};

const MORNING = limits(95, 110);
const AFTERNOON = limits(90.25, 105.05);
const NIGHT = limits(85, 100);

describe('announcing the limits of the next minute', () => {
  it.each([
    {
      what: '07:59: the morning range begins',
      cfg: config(['08:00', '12:00', MORNING], ['12:00', '18:00', AFTERNOON]),
      now: '07:59',
      next: MORNING,
    },
    {
      what: '11:59: the afternoon range follows at once',
      cfg: config(['08:00', '12:00', MORNING], ['12:00', '18:00', AFTERNOON]),
      now: '11:59',
      next: AFTERNOON,
    },
    {
      what: '17:59: back to the default',
      cfg: config(['08:00', '12:00', MORNING], ['12:00', '18:00', AFTERNOON]),
      now: '17:59',
      next: DEFAULT,
    },
    { what: 'inside a range: nothing', cfg: config(['08:00', '12:00', MORNING], ['12:00', '18:00', AFTERNOON]), now: '12:30', next: null },
    { what: 'a range from 00:00 is announced at 23:59', cfg: config(['00:00', '06:00', NIGHT]), now: '23:59', next: NIGHT },
    { what: 'a range to 24:00 announces the default at 23:59', cfg: config(['22:00', '24:00', NIGHT]), now: '23:59', next: DEFAULT },
    { what: 'a range to 00:00 announces the default at 23:59', cfg: config(['22:00', '00:00', NIGHT]), now: '23:59', next: DEFAULT },
    { what: 'a range past midnight ends at 06:00', cfg: config(['22:00', '06:00', NIGHT]), now: '05:59', next: DEFAULT },
    { what: 'a range past midnight begins at 22:00', cfg: config(['22:00', '06:00', NIGHT]), now: '21:59', next: NIGHT },
    { what: 'only the default: never', cfg: config(), now: '23:59', next: null },
    {
      what: 'a range with the default limits: nothing changes',
      cfg: config(['08:00', '12:00', limits(102, 118)]),
      now: '07:59',
      next: null,
    },
    { what: 'a range 12:00 to 12:00 never applies', cfg: config(['12:00', '12:00', MORNING]), now: '11:59', next: null },
  ])('$what', ({ cfg, now, next }) => {
    expect(upcomingLimits(cfg, at(now))).toEqual(next);
  });

  it('overlapping ranges: the earlier one in the list wins, as in the back end', () => {
    const cfg = config(['08:00', '12:00', MORNING], ['10:00', '14:00', AFTERNOON]);
    expect(selectLimits(cfg, '11:00')).toEqual(MORNING);
    expect(upcomingLimits(cfg, at('11:59'))).toEqual(AFTERNOON);
  });

  it('the text gives both limits with one decimal', () => {
    expect(announcementText(AFTERNOON)).toBe('Switching to new limits in 1 minute: dB(A): 90.3, dB(C): 105.1');
    expect(announcementText(DEFAULT)).toBe('Switching to new limits in 1 minute: dB(A): 102.0, dB(C): 118.0');
  });
});

describe('arming the announcement', () => {
  afterEach(() => vi.useRealTimers());

  it('checks at once and every minute, and shows one announcement for 8 s per change', () => {
    vi.useFakeTimers();
    vi.setSystemTime(at('07:58'));
    const cfg = config(['08:00', '12:00', MORNING]);
    const stop = armLimitsAnnouncement(cfg);
    expect(get(toasts)).toEqual([]);
    vi.advanceTimersByTime(60_000);
    expect(get(toasts).map((t) => [t.message, t.type, t.duration])).toEqual([
      ['Switching to new limits in 1 minute: dB(A): 95.0, dB(C): 110.0', 'info', 8000],
    ]);
    // Re-armed within the same minute by a change of the session: not again.
    armLimitsAnnouncement(cfg);
    expect(get(toasts)).toHaveLength(1);
    vi.advanceTimersByTime(8000);
    expect(get(toasts)).toEqual([]);
    stop();
  });
});
