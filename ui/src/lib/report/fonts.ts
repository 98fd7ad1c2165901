// The report's embedded typeface. Helvetica, the PDF standard font, prints
// only Windows-1252 letters: a venue or session name in Polish, Czech,
// Hungarian or Greek would print wrong in a document of evidence. The font
// data is loaded only when a report is drawn.
import type { jsPDF } from 'jspdf';

export const REPORT_FONT = 'LiberationSans';

/** The three styles the report uses, each a TrueType file as base64. */
export interface ReportFonts {
  normal: string;
  bold: string;
  italic: string;
}

let loading: Promise<ReportFonts> | null = null;

export function loadReportFonts(): Promise<ReportFonts> {
  loading ??= import('virtual:report-fonts').catch((error) => {
    loading = null; // tried again by the next report
    throw error;
  });
  return loading;
}

/** Makes the fonts available in `doc`; jsPDF embeds only the glyphs drawn. */
export function embedReportFonts(doc: jsPDF, fonts: ReportFonts): void {
  for (const style of ['normal', 'bold', 'italic'] as const) {
    const file = `${REPORT_FONT}-${style}.ttf`;
    doc.addFileToVFS(file, fonts[style]);
    doc.addFont(file, REPORT_FONT, style);
  }
  doc.setFont(REPORT_FONT, 'normal');
}
