// The page's side of a stopped recording: on "generate-pdf" it fetches the
// session's report data, draws the report, hands the bytes to the back end
// and then, whatever happened, lets the session count as saved.

import { invoke as hostInvoke, listen as hostListen } from '../ipc';
import { renderReport } from './draw';
import type { SessionPdfData } from './types';

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = typeof hostListen;

/** The wait between the event and the drawing. */
export const REPORT_DELAY_MS = 500;

/** What the report handler needs from the rest of the page. */
export interface ReportHooks {
  /** The display setting, read when each drawing starts. */
  blinkingEnabled(): boolean;
  /** Shows an error notification to the person at the window. */
  notifyError(text: string): void;
  /** Ends the post-processing state: marks the session saved (`mark_session_saved`). */
  clearPostProcessing(): Promise<void>;
}

/** Draws the report of one session folder and saves it; answers the written report's path. */
export async function generateSessionReport(
  sessionFolder: string,
  blinkingEnabled: boolean,
  call: Invoke = hostInvoke,
): Promise<string> {
  const data = await call<SessionPdfData>('get_session_pdf_data', { sessionFolder });
  const bytes = await renderReport(data, blinkingEnabled);
  return call<string>('save_pdf_report', { sessionFolder, pdfBytes: Array.from(bytes) });
}

/** The notification of a report that could not be made; the folder still holds the recording. */
export function reportFailureText(sessionFolder: string, error: unknown): string {
  return (
    `The session report could not be saved: ${String(error)}. ` +
    `The recording's data file and audio clips are in ${sessionFolder}.`
  );
}

/**
 * One "generate-pdf" event: waits, draws and saves the report; a failure is
 * logged and shown. The session is marked saved in every case, so the window
 * can close: its data file and clips are already in the folder.
 */
export async function handleGeneratePdf(
  sessionFolder: string,
  hooks: ReportHooks,
  call: Invoke = hostInvoke,
  delayMs = REPORT_DELAY_MS,
): Promise<void> {
  try {
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    const blinkingEnabled = hooks.blinkingEnabled();
    const path = await generateSessionReport(sessionFolder, blinkingEnabled, call);
    console.log(`[PDF] Generated PDF at: ${path} (blinkingEnabled: ${blinkingEnabled})`);
  } catch (error) {
    console.error('[PDF] Failed to generate PDF:', error);
    try {
      hooks.notifyError(reportFailureText(sessionFolder, error));
    } catch (notifyError) {
      console.error('[PDF] Failed to show the report error:', notifyError);
    }
  } finally {
    await hooks.clearPostProcessing();
  }
}

/** Calls `mark_session_saved`; a refusal is only logged. */
export async function markSessionSaved(call: Invoke = hostInvoke): Promise<void> {
  try {
    await call('mark_session_saved');
  } catch (error) {
    console.error('Failed to mark session saved:', error);
  }
}

/** Subscribes for the page's lifetime; each event runs its own drawing. */
export async function setupPdfGenerationListener(hooks: ReportHooks, listen: Listen = hostListen): Promise<void> {
  try {
    await listen<string>('generate-pdf', (event) => {
      void handleGeneratePdf(event.payload, hooks);
    });
  } catch (error) {
    console.error('Failed to setup PDF generation listener:', error);
  }
}
