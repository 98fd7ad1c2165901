// The report benchmark as one script for a JavaScript engine (the window's
// WebKitGTK or Node): the report of a long session drawn, re-saved and turned
// into the byte list that goes to the back end, timed with the engine's own
// clock. Built and run by scripts/bench_report.sh, which measures the
// engine's memory around `once` from outside.
import { renderReport } from './draw';
import { longSession } from './sample';
import type { SessionPdfData } from '../contract';

/** The sessions measured: hours, overflow events, clips. */
export const SESSIONS: Record<string, [number, number, number]> = {
  '12 h, 1,000 events, 50 clips': [12, 1000, 50],
  '72 h, 6,000 events, 300 clips': [72, 6000, 300],
};

let data: SessionPdfData | null = null;

/** Makes the report data of one session, before anything is measured. */
export function prepare(session: string): void {
  data = longSession(...SESSIONS[session]);
}

/** One report, as the page makes it when a recording stops. */
export async function once(): Promise<{ millis: number; bytes: number }> {
  if (!data) throw new Error('no session prepared');
  const start = performance.now();
  const pdf = await renderReport(data, true);
  JSON.stringify({ sessionFolder: data.folder_path, pdfBytes: Array.from(pdf) });
  return { millis: performance.now() - start, bytes: pdf.length };
}
