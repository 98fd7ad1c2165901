// The report on the "generate-pdf" road: drawn, saved, and whatever came of
// it the session counts as saved; a failure is shown to the person.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { REPORT_DELAY_MS, setReportWriter, setupPdfGenerationListener } from '../pdfGeneration';
import { session } from '../stores/session';
import { DEFAULT_DISPLAY_SETTINGS, displaySettings } from '../stores/displaySettings';
import { PATH_NOTICE_MS, toast, toasts } from '../toast';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fakeHost';
import { writeSessionReport } from './generate';
import { baseSession } from './sample';

const FOLDER = '/home/ada/Documents/tarvo-sessions/2026-03-14_21-00-00';

// The first report loads the report's font: generous deadlines on a busy machine.
describe('the session report after a stopped recording', { timeout: 60_000 }, () => {
  let host: FakeHost;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host = installFakeHost();
    host.answer('get_session_pdf_data', baseSession());
    host.answer('save_pdf_report', `${FOLDER}/session_report.pdf`);
    setReportWriter(writeSessionReport);
    setupPdfGenerationListener(session.clearPostProcessing);
  });

  afterEach(() => {
    for (const t of get(toasts)) toast.dismiss(t.id);
    session.reset();
    removeFakeHost();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  /** One "generate-pdf" event, run until its road has ended. */
  async function stopped(): Promise<void> {
    await vi.advanceTimersByTimeAsync(0); // the subscription's answer
    host.emit('generate-pdf', FOLDER);
    await vi.advanceTimersByTimeAsync(REPORT_DELAY_MS);
    // The first report loads the drawing and its fonts, which takes a while on a busy machine.
    await vi.waitFor(() => expect(host.commands()).toContain('mark_session_saved'), { timeout: 30_000 });
  }

  it('saves the drawn bytes, then marks the session saved', async () => {
    displaySettings.updateSettings({ ...DEFAULT_DISPLAY_SETTINGS, blinkingEnabled: true });
    await stopped();
    expect(host.commands()).toEqual(['get_session_pdf_data', 'save_pdf_report', 'mark_session_saved']);
    expect(host.calls.find((c) => c.cmd === 'get_session_pdf_data')!.args).toEqual({ sessionFolder: FOLDER });
    const { sessionFolder, pdfBytes } = host.calls.find((c) => c.cmd === 'save_pdf_report')!.args as {
      sessionFolder: string;
      pdfBytes: number[];
    };
    expect(sessionFolder).toBe(FOLDER);
    // a plain list of byte values holding one whole PDF document
    expect(Array.isArray(pdfBytes)).toBe(true);
    expect(String.fromCharCode(...pdfBytes.slice(0, 5))).toBe('%PDF-');
    expect(String.fromCharCode(...pdfBytes.slice(-6)).trim()).toBe('%%EOF');
    expect(pdfBytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    // The person is told when and where, long enough to read or copy the path.
    expect(get(toasts).map((t) => [t.type, t.message, t.duration])).toEqual([
      [
        'success',
        expect.stringMatching(new RegExp(`^The session report was saved at \\d\\d:\\d\\d:\\d\\d: ${FOLDER}/session_report\\.pdf$`)),
        PATH_NOTICE_MS,
      ],
    ]);
    expect(console.log).toHaveBeenCalledWith(`[PDF] Generated PDF at: ${FOLDER}/session_report.pdf (blinkingEnabled: true)`);
  });

  it.each([
    ['the data cannot be read', 'get_session_pdf_data', 'Failed to read session_data.json: No such file or directory'],
    ['the report cannot be written', 'save_pdf_report', 'Failed to save PDF: Permission denied'],
  ])('when %s the person is told where the recording is, and the session still counts as saved', async (_what, cmd, error) => {
    host.refuse(cmd, error);
    await stopped();
    expect(console.error).toHaveBeenCalledWith('[PDF] Failed to generate PDF:', error);
    const shown = get(toasts);
    expect(shown).toHaveLength(1);
    expect(shown[0].type).toBe('error');
    expect(shown[0].message).toContain(error);
    expect(shown[0].message).toContain(FOLDER);
    // it stays until closed
    expect(shown[0].duration).toBe(0);
    expect(get(session).isPostProcessing).toBe(false);
  });

  it('tells the person also when the data cannot be drawn', async () => {
    host.answer('get_session_pdf_data', { ...baseSession(), config: null });
    await stopped();
    expect(host.commands()).toEqual(['get_session_pdf_data', 'mark_session_saved']);
    expect(get(toasts).map((t) => t.type)).toEqual(['error']);
  });
});
