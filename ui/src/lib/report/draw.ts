// Draws the session report of one finished session as an A4 PDF document and
// returns its bytes. Positions are millimetres from the top left corner.

import { jsPDF } from 'jspdf';
import { PDFDocument } from 'pdf-lib';
import {
  formatClipDuration,
  formatClipPosition,
  formatDateTime,
  formatDuration,
  formatEventDateTime,
  formatEventDuration,
  formatLimit,
  formatOffset,
  formatWholeDb,
} from './format';
import { embedReportFonts, loadReportFonts, REPORT_FONT, type ReportFonts } from './fonts';
import { drawTable, type TableCell } from './table';
import type { OverflowEvent, SessionPdfData, ReportClip } from '../contract';

export const LEFT = 14;
export const TOP = 20;
export const BOTTOM_LIMIT = 280;
const TABLE_ROW_ESTIMATE = 8;

const RED: [number, number, number] = [239, 68, 68];
const BLACK: [number, number, number] = [0, 0, 0];

const SIZE = { title: 20, section: 16, subsection: 12, normal: 11, small: 9 } as const;

export const BAND_LABELS = ['31.5 Hz', '63 Hz', '125 Hz', '250 Hz', '500 Hz', '1 kHz', '2 kHz', '4 kHz', '8 kHz', '16 kHz'];
/** The bands that carry limits and overflow counts: indices 1 to 8. */
const LIMIT_BANDS = [1, 2, 3, 4, 5, 6, 7, 8];

type FontStyle = 'normal' | 'bold' | 'italic';

/** The cursor and the few drawing steps every section is made of. */
class Writer {
  y = TOP;

  constructor(readonly doc: jsPDF) {}

  font(size: number, style: FontStyle): this {
    this.doc.setFont(REPORT_FONT, style);
    this.doc.setFontSize(size);
    return this;
  }

  color(rgb: [number, number, number]): this {
    this.doc.setTextColor(...rgb);
    return this;
  }

  /** One line with its baseline at (14, y); the cursor then moves by `step`. */
  line(text: string, step: number): void {
    this.doc.text(text, LEFT, this.y);
    this.y += step;
  }

  newPage(): void {
    this.doc.addPage();
    this.y = TOP;
  }

  /** A new page when fewer than `room` millimetres are left above the bottom limit. */
  keep(room: number): void {
    if (this.y + room > BOTTOM_LIMIT) this.newPage();
  }

  sectionCheck(): void {
    this.keep(20);
  }

  subsectionCheck(): void {
    this.keep(16);
  }

  /**
   * A table from the cursor, carried on to further pages with the head
   * repeated; the text state is put back after it.
   */
  table(
    theme: 'grid' | 'striped',
    head: string[],
    body: TableCell[][],
    styles: { fontSize: number; cellPadding: number },
    step: number,
    marginLeft?: number,
  ): void {
    this.keep((body.length + 1) * TABLE_ROW_ESTIMATE);
    const doc = this.doc;
    const font = doc.getFont();
    const size = doc.getFontSize();
    const color = doc.getTextColor();
    const bottom = drawTable(doc, { theme, head, body, ...styles, startY: this.y, marginLeft });
    doc.setFont(font.fontName, font.fontStyle);
    doc.setFontSize(size);
    doc.setTextColor(color);
    this.y = bottom + step;
  }
}

/** The first clip of each event index, found once for all events. */
function clipsByEvent(wavFiles: ReportClip[]): Map<number, ReportClip> {
  const clips = new Map<number, ReportClip>();
  for (const file of wavFiles) {
    for (const index of file.overflow_event_indices) {
      if (!clips.has(index)) clips.set(index, file);
    }
  }
  return clips;
}

interface IndexedEvent {
  event: OverflowEvent;
  index: number;
}

function eventRows(events: IndexedEvent[], clips: Map<number, ReportClip>, kind: (e: OverflowEvent) => string): TableCell[][] {
  return events.map(({ event, index }) => {
    const [date, time] = formatEventDateTime(event.timestamp);
    const clip = clips.get(index);
    return [
      date,
      time,
      kind(event),
      formatEventDuration(event.duration_secs),
      formatWholeDb(event.value),
      formatWholeDb(event.limit),
      clip ? formatClipPosition(event.timestamp, clip.start_time) : '-',
      clip ? clip.filename : '-',
    ];
  });
}

/** "63 Hz" for "band_1" ... "8 kHz" for "band_8"; the type itself for any other number. */
export function bandLabel(overflowType: string): string {
  const n = Number(overflowType.slice('band_'.length));
  return LIMIT_BANDS.includes(n) ? BAND_LABELS[n] : overflowType;
}

const levelKind = (e: OverflowEvent) => (e.overflow_type.endsWith('db_a') ? 'dB(A)' : 'dB(C)');

/** Draws the whole report, footers included, into a new document. */
export function drawReport(data: SessionPdfData, blinkingEnabled: boolean, fonts: ReportFonts): jsPDF {
  // Only the embedded font is named in the document, not the standard ones it replaces.
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4', compress: true, putOnlyUsedFonts: true });
  embedReportFonts(doc, fonts);
  const w = new Writer(doc);
  w.color(BLACK);

  // 1. Title
  w.font(SIZE.title, 'bold').line('Audio Session Report', 10);

  // 2. Session information
  w.font(SIZE.section, 'bold').line('Session Information', 8);
  w.font(SIZE.normal, 'normal');
  if (data.venue_name) w.line(`Venue: ${data.venue_name}`, 6);
  if (data.room_name) w.line(`Room: ${data.room_name}`, 6);
  if (data.name) w.line(`Session Name: ${data.name}`, 6);
  w.line(`Start Time: ${formatDateTime(data.start_time)}`, 6);
  if (data.end_time) w.line(`End Time: ${formatDateTime(data.end_time)}`, 6);
  w.line(`Duration: ${formatDuration(data.duration_secs)} (${(data.duration_secs / 3600).toFixed(2)} hours)`, 6);
  w.line(`Data Points: ${data.data_points}`, 6);
  const invalidSeconds = data.stream_invalid_seconds ?? 0;
  if (invalidSeconds > 0) {
    w.color(RED).line(`Stream Interruptions: ${invalidSeconds}s of invalid stream detected`, 6);
    w.color(BLACK);
  }
  if (data.calibration_factor !== null && data.calibration_factor !== undefined) {
    w.line(`Calibration Factor: ${data.calibration_factor.toFixed(2)}`, 6);
  }
  w.line(`Folder: ${data.folder_path}`, 10);

  // 3. Configuration: octave offsets
  w.font(SIZE.section, 'bold').line('Configuration', 8);
  w.font(SIZE.subsection, 'bold').line('Octave Band Offsets', 6);
  const offsetStyles = { fontSize: SIZE.small, cellPadding: 2 };
  w.font(SIZE.small, 'bold').line('dB(A) Offsets:', 4);
  w.table('grid', BAND_LABELS, [data.octave_offsets_a.map(formatOffset)], offsetStyles, 6);
  w.font(SIZE.small, 'bold').line('dB(C) Offsets:', 4);
  w.table('grid', BAND_LABELS, [data.octave_offsets_c.map(formatOffset)], offsetStyles, 10);

  // 4. Time ranges and their limits
  w.font(SIZE.subsection, 'bold').line('Time Ranges and Limits', 6);
  data.config.time_ranges.forEach(([range, limits], i) => {
    w.sectionCheck();
    w.font(SIZE.subsection, 'bold').line(`${i + 1}. ${range.start_time} to ${range.end_time}`, 6);
    w.font(SIZE.subsection, 'normal');
    w.line(`   dB(A) Limit (custom): ${formatLimit(limits.db_a_limit)}`, 5);
    w.line(`   dB(C) Limit (custom): ${formatLimit(limits.db_c_limit)}`, 0);
    if (blinkingEnabled) {
      w.y += 5;
      const a = limits.db_a_limit + data.blinking_offset_a;
      w.line(`   dB(A) Blinking display: ${formatLimit(a)} (+${formatLimit(data.blinking_offset_a)})`, 0);
      w.y += 5;
      const c = limits.db_c_limit + data.blinking_offset_c;
      w.line(`   dB(C) Blinking display: ${formatLimit(c)} (+${formatLimit(data.blinking_offset_c)})`, 0);
    }
    w.y += 7;
    w.font(SIZE.subsection, 'bold').line('   Per-Band Limits:', 5);
    w.table(
      'grid',
      LIMIT_BANDS.map((b) => BAND_LABELS[b]),
      [LIMIT_BANDS.map((b) => `${formatLimit(limits.per_band_limits[b])} dB`)],
      { fontSize: 8, cellPadding: 1.5 },
      8,
      20,
    );
  });

  // 5. Statistics
  w.sectionCheck();
  w.font(SIZE.section, 'bold').line('Statistics', 8);
  w.font(SIZE.normal, 'normal');
  const stats = data.statistics;
  if (stats.avg_db_a !== null) w.line(`Average dB(A): ${formatWholeDb(stats.avg_db_a)}`, 6);
  if (stats.avg_db_c !== null) w.line(`Average dB(C): ${formatWholeDb(stats.avg_db_c)}`, 6);
  if (stats.max_db_a !== null) w.line(`Maximum dB(A): ${formatWholeDb(stats.max_db_a)}`, 6);
  if (stats.max_db_c !== null) w.line(`Maximum dB(C): ${formatWholeDb(stats.max_db_c)}`, 10);

  // 6. Overflow time summary
  const times = data.overflow_times;
  w.sectionCheck();
  w.font(SIZE.section, 'bold').line('Overflow Time Summary', 8);
  const bold = (text: string): TableCell => ({ text, bold: true });
  const summary: TableCell[][] = [
    ['Overflow dB(A)', formatDuration(times.db_a)],
    ['Overflow dB(C)', formatDuration(times.db_c)],
    [bold('Total Overflow dB(A)/dB(C)'), bold(formatDuration(times.total_db))],
    ['Per-Band Overflow', formatDuration(times.total_custom_band)],
  ];
  if (blinkingEnabled) {
    summary.push(
      ['Blinking Overflow dB(A)', formatDuration(times.blinking_db_a)],
      ['Blinking Overflow dB(C)', formatDuration(times.blinking_db_c)],
      [bold('Total Blinking Overflow dB(A)/dB(C)'), bold(formatDuration(times.total_blinking_db))],
    );
  }
  w.font(SIZE.normal, 'normal');
  w.table('striped', ['Type', 'Duration'], summary, { fontSize: SIZE.small, cellPadding: 2 }, 8);

  // 7. Overflow events, in three groups
  const level: IndexedEvent[] = [];
  const blinking: IndexedEvent[] = [];
  const band: IndexedEvent[] = [];
  data.overflow_events.forEach((event, index) => {
    const t = event.overflow_type;
    if (t === 'db_a' || t === 'db_c') level.push({ event, index });
    else if (t === 'blinking_db_a' || t === 'blinking_db_c') blinking.push({ event, index });
    else if (t.startsWith('band_')) band.push({ event, index });
  });
  const clips = clipsByEvent(data.wav_files);
  const eventStyles = { fontSize: 8, cellPadding: 2 };
  const eventHead = (kind: string) => ['Date', 'Time', kind, 'Duration', 'Value', 'Limit', 'File Position', 'Audio File'];

  w.sectionCheck();
  w.font(SIZE.section, 'bold').line('Overflow Events', 10);

  w.subsectionCheck();
  w.font(SIZE.subsection, 'bold').line('Overflows - dB(A)/dB(C)', 6);
  w.font(SIZE.normal, 'normal');
  if (times.db_a > 0) w.line(`dB(A): ${formatDuration(times.db_a)}`, 5);
  if (times.db_c > 0) w.line(`dB(C): ${formatDuration(times.db_c)}`, 5);
  if (level.length === 0) w.line('No overflow events.', 8);
  else w.table('striped', eventHead('Type'), eventRows(level, clips, levelKind), eventStyles, 10);

  if (blinkingEnabled) {
    w.subsectionCheck();
    w.font(SIZE.subsection, 'bold').line('Blinking Overflows - dB(A)/dB(C)', 6);
    w.font(SIZE.normal, 'normal');
    if (times.blinking_db_a > 0) w.line(`dB(A): ${formatDuration(times.blinking_db_a)}`, 5);
    if (times.blinking_db_c > 0) w.line(`dB(C): ${formatDuration(times.blinking_db_c)}`, 5);
    if (blinking.length === 0) w.line('No blinking overflow events.', 8);
    else w.table('striped', eventHead('Type'), eventRows(blinking, clips, levelKind), eventStyles, 10);
  }

  w.subsectionCheck();
  w.font(SIZE.subsection, 'bold').line('Overflows per Band', 6);
  w.font(SIZE.normal, 'normal');
  for (const b of LIMIT_BANDS) {
    const seconds = times.per_band[b] ?? 0;
    if (seconds > 0) w.line(`${BAND_LABELS[b]}: ${formatDuration(seconds)}`, 5);
  }
  if (band.length === 0) w.line('No per-band overflow events.', 8);
  else
    w.table(
      'striped',
      eventHead('Band'),
      eventRows(band, clips, (e) => bandLabel(e.overflow_type)),
      eventStyles,
      10,
    );

  // 8. Recorded audio files
  if (data.wav_files.length > 0) {
    w.sectionCheck();
    w.font(SIZE.subsection, 'bold').line('Recorded Audio Files', 6);
    w.font(SIZE.normal, 'normal').line(`Total Files: ${data.wav_files.length}`, 6);
    w.table(
      'striped',
      ['File', 'Duration', 'Samples', 'Events'],
      data.wav_files.map((f) => [
        f.filename,
        formatClipDuration(f.sample_count, f.channels, f.sample_rate),
        String(f.sample_count),
        String(f.overflow_event_indices.length),
      ]),
      { fontSize: SIZE.small, cellPadding: 2 },
      0,
    );
  }

  // 9. Stream interruptions
  if (data.stream_validity_events.some((e) => !e.valid)) {
    w.y += 10;
    w.keep(30);
    w.font(SIZE.section, 'bold').color(RED).line('Stream Interruptions', 8);
    w.color(BLACK);
    w.font(SIZE.normal, 'normal');
    w.table(
      'striped',
      ['Timestamp', 'Status'],
      data.stream_validity_events.map((e) => [formatDateTime(e.timestamp), e.valid ? 'Connected' : 'Disconnected']),
      { fontSize: SIZE.small, cellPadding: 2 },
      0,
    );
  }

  // 10. Footers on every page
  const pages = doc.getNumberOfPages();
  const { width, height } = doc.internal.pageSize;
  for (let n = 1; n <= pages; n++) {
    doc.setPage(n);
    doc.setFont(REPORT_FONT, 'italic');
    doc.setFontSize(SIZE.small);
    doc.setTextColor(...BLACK);
    doc.text('Generated by TARVO', LEFT, height - 10);
    doc.text(`Page ${n} of ${pages}`, width - 30, height - 10);
  }
  return doc;
}

/**
 * The report's bytes: drawn, serialised, then loaded and saved again by a
 * second PDF library with its default options.
 */
export async function renderReport(data: SessionPdfData, blinkingEnabled: boolean): Promise<Uint8Array> {
  const drawn = drawReport(data, blinkingEnabled, await loadReportFonts()).output('arraybuffer');
  const reloaded = await PDFDocument.load(drawn);
  return reloaded.save();
}
