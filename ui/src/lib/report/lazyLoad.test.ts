// The page starts without the report's drawing and its PDF libraries: they
// are loaded when the first report is drawn.
import { afterEach, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../testing/fakeHost';
import { baseSession } from './sample';

const drawing = vi.hoisted(() => ({ loaded: false }));
vi.mock('./draw', async (original) => {
  drawing.loaded = true;
  return original();
});

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

// Importing the drawing with its PDF libraries and fonts takes seconds while
// the other test files run beside it: more than the default 5 s under load.
it('loads the drawing with the first report, not with the report road', { timeout: 60_000 }, async () => {
  const { writeSessionReport } = await import('./generate');
  await import('../pdfGeneration');
  expect(drawing.loaded).toBe(false);

  vi.spyOn(console, 'log').mockImplementation(() => {});
  const host = installFakeHost();
  host.answer('get_session_pdf_data', baseSession());
  host.answer('save_pdf_report', '/sessions/one/session_report.pdf');
  await writeSessionReport('/sessions/one');
  expect(drawing.loaded).toBe(true);
  expect(host.commands()).toEqual(['get_session_pdf_data', 'save_pdf_report']);
});
