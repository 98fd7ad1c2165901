// The report's table drawer. Every cell of the report is a short text, so the
// drawer measures each distinct text once, gives each column its widest cell,
// spreads the rest of the line over the columns and writes the rows a block
// at a time; a table carries on to further pages with its head row repeated.
// A 72-hour session has some 50,000 cells: a drawer that kept a styled object
// and a text operation per cell spent most of the report's time and memory
// on them.

import type { jsPDF } from 'jspdf';

/** A cell: its text, bold where asked. */
export type TableCell = string | { text: string; bold: true };

export interface TableOptions {
  /** "grid" outlines every body cell; "striped" fills every second body row light grey. */
  theme: 'grid' | 'striped';
  head: string[];
  body: TableCell[][];
  /** Text size in points, head and body. */
  fontSize: number;
  /** Inner margin of every cell (mm). */
  cellPadding: number;
  /** Top of the table (mm); the table moves to a new page when not even its head fits. */
  startY: number;
  /** Left edge (mm); by default the same margin as on the right. */
  marginLeft?: number;
}

const HEAD_FILL: [number, number, number] = [19, 21, 23];
const HEAD_TEXT = 255;
const BODY_TEXT = 80;
const STRIPE_FILL = 245;
const GRID_LINE = 200;
const GRID_LINE_WIDTH = 0.1;

type Style = 'normal' | 'bold';

const textOf = (cell: TableCell) => (typeof cell === 'string' ? cell : cell.text);
const styleOf = (cell: TableCell): Style => (typeof cell === 'string' ? 'normal' : 'bold');

/**
 * Widths of columns whose widest cells are `natural` wide, spanning `available`.
 * The columns grow in proportion to their widest cells; when they do not fit,
 * those narrower than an even share keep their width and the wider ones share
 * the rest in proportion (their texts then break into lines).
 */
export function columnWidths(natural: number[], available: number): number[] {
  const total = natural.reduce((a, b) => a + b, 0);
  if (total <= available) return natural.map((w) => (w / total) * available);
  const order = natural.map((_, c) => c).sort((a, b) => natural[a] - natural[b]);
  const widths: number[] = [];
  let left = available;
  for (let i = 0; i < order.length; i++) {
    const c = order[i];
    if (natural[c] <= left / (order.length - i)) {
      widths[c] = natural[c];
      left -= natural[c];
      continue;
    }
    const rest = order.slice(i);
    const wide = rest.reduce((a, r) => a + natural[r], 0);
    for (const r of rest) widths[r] = (natural[r] / wide) * left;
    break;
  }
  return widths;
}

/** Draws the table in the document's current font family; answers the y just below it. */
export function drawTable(doc: jsPDF, options: TableOptions): number {
  const { head, body, fontSize, cellPadding: pad } = options;
  const k = doc.internal.scaleFactor;
  // The margin a table keeps from the page edges: 40 points.
  const margin = 40 / k;
  const pageWidth = doc.internal.pageSize.getWidth();
  const pageHeight = doc.internal.pageSize.getHeight();
  const left = options.marginLeft ?? margin;
  const family = doc.getFont().fontName;
  const fontMm = fontSize / k;
  const lineHeight = fontMm * doc.getLineHeightFactor();

  // The style the document is set to; fonts change only where the style does.
  let style: Style | null = null;
  const useStyle = (wanted: Style) => {
    if (style !== wanted) doc.setFont(family, wanted);
    style = wanted;
  };
  doc.setFontSize(fontSize);

  // Widths of each distinct text, per style: most cells repeat (dates, kinds,
  // limits, clip names).
  const measured: Record<Style, Map<string, number>> = { normal: new Map(), bold: new Map() };
  const widthOf = (text: string, wanted: Style): number => {
    const known = measured[wanted].get(text);
    if (known !== undefined) return known;
    useStyle(wanted);
    const width = (doc.getStringUnitWidth(text) * fontSize) / k;
    measured[wanted].set(text, width);
    return width;
  };

  const columns = head.length;
  const natural = head.map((text) => widthOf(text, 'bold') + 2 * pad);
  for (const row of body) {
    for (let c = 0; c < columns; c++) {
      const cell = row[c] ?? '';
      natural[c] = Math.max(natural[c], widthOf(textOf(cell), styleOf(cell)) + 2 * pad);
    }
  }
  const available = pageWidth - left - margin;
  const widths = columnWidths(natural, available);
  const xs: number[] = [];
  widths.reduce((x, w) => (xs.push(x), x + w), left);

  // A text wider than its column breaks into lines; the row takes the tallest
  // cell. A hundredth of a point of slack: a column as wide as its widest text
  // must not break it over a rounding.
  const slack = 0.01 / k;
  const linesOf = (cell: TableCell, c: number): string[] => {
    const text = textOf(cell);
    const space = widths[c] - 2 * pad + slack;
    if (widthOf(text, styleOf(cell)) <= space) return [text];
    useStyle(styleOf(cell));
    return doc.splitTextToSize(text, space) as string[];
  };
  const rowLines = (row: TableCell[]) => widths.map((_, c) => linesOf(row[c] ?? '', c));
  const heightOf = (lines: string[][]) => Math.max(...lines.map((l) => l.length)) * lineHeight + 2 * pad;

  // Rows are written in blocks: the one-line rows that follow each other on a
  // page with the same style in each column are written a column at a time,
  // one text of many lines per column instead of one text per cell; a row
  // with a broken cell is a block of its own.
  interface Block {
    y: number;
    next: number;
    step: number;
    color: number;
    styles: string;
    lines: string[][][];
    cells: TableCell[];
  }
  let block: Block | null = null;
  const flush = () => {
    if (!block) return;
    const { y, step, color, lines, cells } = block;
    block = null;
    doc.setTextColor(color);
    for (let c = 0; c < columns; c++) {
      useStyle(styleOf(cells[c] ?? ''));
      const texts = lines.length === 1 ? lines[0][c] : lines.map((l) => l[c][0]);
      doc.text(texts, xs[c] + pad, y + pad + fontMm * (2 - 1.15), { lineHeightFactor: step / fontMm });
    }
  };
  const writeRow = (row: TableCell[], lines: string[][], y: number, height: number, color: number) => {
    const styles = widths.map((_, c) => styleOf(row[c] ?? '')).join();
    const oneLine = lines.every((l) => l.length === 1);
    if (oneLine && block && block.next === y && block.step === height && block.color === color && block.styles === styles) {
      block.lines.push(lines);
      block.next = y + height;
      return;
    }
    flush();
    block = { y, next: y + height, step: oneLine ? height : lineHeight, color, styles, lines: [lines], cells: row };
    if (!oneLine) flush();
  };

  const headCells = head.map((text) => ({ text, bold: true as const }));
  const headLines = rowLines(headCells);
  const headHeight = heightOf(headLines);
  const drawHead = (y: number): number => {
    doc.setFillColor(...HEAD_FILL);
    doc.rect(left, y, available, headHeight, 'F');
    writeRow(headCells, headLines, y, headHeight, HEAD_TEXT);
    flush();
    return y + headHeight;
  };

  let y = options.startY;
  if (y + margin + headHeight > pageHeight) {
    doc.addPage();
    y = margin;
  }
  y = drawHead(y);
  body.forEach((row, i) => {
    const lines = rowLines(row);
    const height = heightOf(lines);
    if (y + height > pageHeight - margin) {
      flush();
      doc.addPage();
      y = drawHead(margin);
    }
    if (options.theme === 'striped' && i % 2 === 0) {
      doc.setFillColor(STRIPE_FILL, STRIPE_FILL, STRIPE_FILL);
      doc.rect(left, y, available, height, 'F');
    }
    if (options.theme === 'grid') {
      doc.setDrawColor(GRID_LINE);
      doc.setLineWidth(GRID_LINE_WIDTH);
      for (let c = 0; c < columns; c++) doc.rect(xs[c], y, widths[c], height, 'S');
    }
    writeRow(row, lines, y, height, BODY_TEXT);
    y += height;
  });
  flush();
  return y;
}
