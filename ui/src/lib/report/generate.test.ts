import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleGeneratePdf } from './generate';
import { baseSession } from './sample';

const FOLDER = '/home/ada/Documents/tarvo-sessions/2026-03-14_21-00-00';

/** A back end answering the two report commands from a table; records every call in order. */
function backEnd(answers: Record<string, () => unknown>) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const call = async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    return answers[cmd]() as T;
  };
  return { calls, call };
}

function hooks(order: string[]) {
  return {
    blinkingEnabled: vi.fn(() => true),
    notifyError: vi.fn((text: string) => order.push(`notify: ${text}`)),
    clearPostProcessing: vi.fn(async () => {
      order.push('saved');
    }),
  };
}

describe('the "generate-pdf" handler', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('fetches the data, saves the drawn bytes and then marks the session saved', async () => {
    const order: string[] = [];
    const { calls, call } = backEnd({
      get_session_pdf_data: () => baseSession(),
      save_pdf_report: () => {
        order.push('save');
        return `${FOLDER}/session_report.pdf`;
      },
    });
    const h = hooks(order);
    await handleGeneratePdf(FOLDER, h, call, 0);
    expect(calls.map((c) => c.cmd)).toEqual(['get_session_pdf_data', 'save_pdf_report']);
    expect(calls[0].args).toEqual({ sessionFolder: FOLDER });
    const { sessionFolder, pdfBytes } = calls[1].args as { sessionFolder: string; pdfBytes: number[] };
    expect(sessionFolder).toBe(FOLDER);
    // a plain list of byte values, a whole PDF document
    expect(Array.isArray(pdfBytes)).toBe(true);
    expect(String.fromCharCode(...pdfBytes.slice(0, 5))).toBe('%PDF-');
    expect(String.fromCharCode(...pdfBytes.slice(-6)).trim()).toBe('%%EOF');
    expect(pdfBytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    expect(order).toEqual(['save', 'saved']);
    expect(h.notifyError).not.toHaveBeenCalled();
    expect(console.log).toHaveBeenCalledWith(`[PDF] Generated PDF at: ${FOLDER}/session_report.pdf (blinkingEnabled: true)`);
  });

  it.each([
    ['the data cannot be read', 'get_session_pdf_data', 'Failed to read session_data.json: No such file or directory'],
    ['the report cannot be written', 'save_pdf_report', 'Failed to save PDF: Permission denied'],
    ['the data cannot be drawn', 'get_session_pdf_data', null],
  ])('when %s the person is told, and the session still counts as saved', async (_what, failing, error) => {
    const order: string[] = [];
    const answers: Record<string, () => unknown> = {
      get_session_pdf_data: () => baseSession(),
      save_pdf_report: () => `${FOLDER}/session_report.pdf`,
    };
    // A refusal arrives as the back end's plain error text; null stands for data the drawing cannot use.
    answers[failing] = error === null ? () => ({ config: null }) : () => Promise.reject(error);
    const { call } = backEnd(answers);
    const h = hooks(order);
    await handleGeneratePdf(FOLDER, h, call, 0);
    expect(order).toHaveLength(2);
    expect(order[0]).toMatch(/^notify: The session report could not be saved: /);
    expect(order[0]).toContain(FOLDER);
    if (error) expect(order[0]).toContain(error);
    expect(order[1]).toBe('saved');
    expect(console.error).toHaveBeenCalledWith('[PDF] Failed to generate PDF:', error ?? expect.anything());
  });

  it('waits before drawing and reads the blinking setting when it starts', async () => {
    vi.useFakeTimers();
    try {
      const { calls, call } = backEnd({
        get_session_pdf_data: () => baseSession(),
        save_pdf_report: () => 'path',
      });
      const h = hooks([]);
      const done = handleGeneratePdf(FOLDER, h, call);
      await vi.advanceTimersByTimeAsync(499);
      expect(calls).toHaveLength(0);
      expect(h.blinkingEnabled).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      await vi.runAllTimersAsync();
      await done;
      expect(calls.map((c) => c.cmd)).toEqual(['get_session_pdf_data', 'save_pdf_report']);
      expect(h.blinkingEnabled).toHaveBeenCalledOnce();
    } finally {
      vi.useRealTimers();
    }
  });
});
