// One analysed second as the back end sends it with "analysis".
export type { AnalysisResult } from './contract';

/** A level for display: minus infinity where the back end sent none. */
export function levelOf(value: number | null | undefined): number {
  return typeof value === 'number' ? value : -Infinity;
}
