// The levels of an analysed second (the back end's "analysis" event) for display.

/** A level for display: minus infinity where the back end sent none. */
export function levelOf(value: number | null | undefined): number {
  return typeof value === 'number' ? value : -Infinity;
}
