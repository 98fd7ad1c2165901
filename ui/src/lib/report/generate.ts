// The report writer of a stopped recording: fetches the session's report
// data, draws the report and hands its bytes to the back end. A failure is
// logged and shown to the person at the window; it never propagates, so the
// "generate-pdf" road (lib/pdfGeneration) marks the session saved anyway:
// its data file and clips are already in the folder. The drawing and its PDF
// libraries are loaded with the first report, not with the page.

import { get } from 'svelte/store';
import { invoke } from '../ipc';
import { blinkingEnabled } from '../stores/displaySettings';
import { toast } from '../toast';
import type { SessionPdfData } from '../contract';
import type { SavedReport } from '../pdfGeneration';

/** Draws the report of one session folder and saves it; answers where it is and the session's end. */
export async function generateSessionReport(sessionFolder: string, blinking: boolean): Promise<SavedReport> {
  const [data, { renderReport }] = await Promise.all([invoke('get_session_pdf_data', { sessionFolder }), import('./draw')]);
  const bytes = await renderReport(data, blinking);
  const path = await invoke('save_pdf_report', { sessionFolder, pdfBytes: Array.from(bytes) });
  return { path, endTime: data.end_time };
}

/** The notification of a report that could not be made. */
export function reportFailureText(sessionFolder: string, error: unknown): string {
  return `The session report could not be saved: ${String(error)}. ` + `The recording's data file and audio clips are in ${sessionFolder}.`;
}

/**
 * Writes the report of one "generate-pdf" event with the blinking setting of
 * the moment. The error notification stays until it is closed: a report that
 * is missing must not go unnoticed.
 */
export async function writeSessionReport(sessionFolder: string): Promise<SavedReport | null> {
  const blinking = get(blinkingEnabled);
  try {
    const saved = await generateSessionReport(sessionFolder, blinking);
    console.log(`[PDF] Generated PDF at: ${saved.path} (blinkingEnabled: ${blinking})`);
    return saved;
  } catch (error) {
    console.error('[PDF] Failed to generate PDF:', error);
    toast.error(reportFailureText(sessionFolder, error), 0, [sessionFolder]);
    return null;
  }
}
