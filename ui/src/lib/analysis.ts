// One analysed second as the back end sends it with "analysis".
export interface AnalysisResult {
  timestamp: string;
  db_per_band: number[];
  db_a: number | null;
  db_c: number | null;
  peak_db: number | null;
  secondary_db_a: number | null;
  secondary_db_c: number | null;
  instant_db_a?: number | null;
  instant_db_c?: number | null;
}

/** A level for display: minus infinity where the back end sent none. */
export function levelOf(value: number | null | undefined): number {
  return typeof value === 'number' ? value : -Infinity;
}
