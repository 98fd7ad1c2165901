// Number fields: clamping, stepping and the press-and-hold repetition of a
// stepper's arrows.

export function clampNumber(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** One arrow step: rounded to 4 decimals (so 0.1-steps do not drift), then clamped. */
export function stepValue(value: number, delta: number, min: number, max: number): number {
  return clampNumber(Math.round((value + delta) * 10_000) / 10_000, min, max);
}

/** A typed text as a number, or null when it holds none. */
export function typedNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** A limit field's text when it is left: clamped to [0, max]; no number stores 0. */
export function committedLimit(text: string, max: number): number {
  return clampNumber(typedNumber(text) ?? 0, 0, max);
}

export const REPEAT_DELAY_MS = 300;
export const REPEAT_INTERVAL_MS = 90;

/**
 * Press and hold: `press` steps at once; held for 300 ms it steps again every
 * 90 ms (the first repeated step at 390 ms) until `release`.
 */
export function holdToRepeat(step: () => void) {
  let delay: ReturnType<typeof setTimeout> | null = null;
  let interval: ReturnType<typeof setInterval> | null = null;

  function release(): void {
    if (delay !== null) clearTimeout(delay);
    if (interval !== null) clearInterval(interval);
    delay = interval = null;
  }

  function press(): void {
    release();
    step();
    delay = setTimeout(() => {
      delay = null;
      interval = setInterval(step, REPEAT_INTERVAL_MS);
    }, REPEAT_DELAY_MS);
  }

  return { press, release };
}
