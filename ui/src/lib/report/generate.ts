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

/** Draws the report of one session folder and saves it; answers the written report's path. */
export async function generateSessionReport(sessionFolder: string, blinking: boolean): Promise<string> {
  const [data, { renderReport }] = await Promise.all([invoke('get_session_pdf_data', { sessionFolder }), import('./draw')]);
  const bytes = await renderReport(data, blinking);
  return invoke('save_pdf_report', { sessionFolder, pdfBytes: Array.from(bytes) });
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
export async function writeSessionReport(sessionFolder: string): Promise<void> {
  const blinking = get(blinkingEnabled);
  try {
    const path = await generateSessionReport(sessionFolder, blinking);
    console.log(`[PDF] Generated PDF at: ${path} (blinkingEnabled: ${blinking})`);
  } catch (error) {
    console.error('[PDF] Failed to generate PDF:', error);
    toast.error(reportFailureText(sessionFolder, error), 0);
  }
}
