// The session report road: after each "generate-pdf" the report is drawn and
// saved, the person is told when and where, and then, whatever came of it,
// the session is marked saved so that a pending close of the window can go
// through.
import { get, writable } from 'svelte/store';
import { listen } from './ipc';
import { PATH_NOTICE_MS, toast } from './toast';
import { ofLastRecording } from './lastRecording';
import { clockTime } from './format';

/** A report saved: where it is, and the session's last recorded second (RFC 3339), if any. */
export interface SavedReport {
  path: string;
  endTime: string | null;
}

/** Draws and saves the report of the session in `sessionFolder`; logs and shows its own failures (then answers null). */
export type ReportWriter = (sessionFolder: string) => Promise<SavedReport | null>;

// Until the report drawing is installed, the session is only marked saved.
const reportWriter = writable<ReportWriter>(async () => null);

/** Installs the report drawing. */
export function setReportWriter(writer: ReportWriter): void {
  reportWriter.set(writer);
}

/** Draws and saves a session's report with the installed writer. */
export function writeReportOf(sessionFolder: string): Promise<SavedReport | null> {
  return get(reportWriter)(sessionFolder);
}

export const REPORT_DELAY_MS = 500;

/** The notice of a stopped recording's report, saved at `at` to `path`. */
export const reportSavedText = (path: string, at: Date): string => `The session report was saved at ${clockTime(at)}: ${path}`;

/**
 * Subscribes to "generate-pdf" for the page's lifetime. `afterReport` runs
 * after every attempt (the session store's `clearPostProcessing`).
 */
export function setupPdfGenerationListener(afterReport: () => Promise<void>): void {
  listen('generate-pdf', (event) => {
    setTimeout(async () => {
      try {
        const saved = await writeReportOf(event.payload);
        // It names the file: it stays for a while, and goes when the next recording starts.
        if (saved) ofLastRecording(toast.success(reportSavedText(saved.path, new Date()), PATH_NOTICE_MS, [saved.path]));
      } catch {
        // the writer logs its own failure; the session is marked saved all the same
      }
      await afterReport();
    }, REPORT_DELAY_MS);
  }).catch((error) => console.error('Failed to setup PDF generation listener:', error));
}
