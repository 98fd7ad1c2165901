// The report of a 12-hour session with 1,000 overflow events and 50 clips:
// drawn, re-saved and turned into the byte list that goes to the back end.
// Run by scripts/bench_report.sh; goal under 5 s.
import { bench, describe } from 'vitest';
import { drawReport, renderReport } from './draw';
import { loadReportFonts } from './fonts';
import { longSession } from './sample';

const data = longSession(12, 1000, 50);
const fonts = await loadReportFonts();

describe('session report, 12 h, 1,000 events, 50 clips', () => {
  bench(
    'draw, re-save and encode for save_pdf_report',
    async () => {
      const bytes = await renderReport(data, true);
      JSON.stringify({ sessionFolder: data.folder_path, pdfBytes: Array.from(bytes) });
    },
    { iterations: 10, time: 0, warmupIterations: 2 },
  );
  bench(
    'draw and serialise only',
    () => {
      drawReport(data, true, fonts).output('arraybuffer');
    },
    { iterations: 10, time: 0, warmupIterations: 2 },
  );
});
