// How the report's tables share the line among their columns.
import { describe, expect, it } from 'vitest';
import { columnWidths } from './table';

describe('column widths', () => {
  it.each([
    { case: 'room to spare: each column grows with its widest cell', natural: [10, 20, 30], available: 120, widths: [20, 40, 60] },
    { case: 'an exact fit', natural: [10, 20, 30], available: 60, widths: [10, 20, 30] },
    {
      case: 'too wide: the narrow columns keep their width, the wide one takes the rest',
      natural: [10, 15, 400],
      available: 180,
      widths: [10, 15, 155],
    },
    {
      case: 'too wide with two wide columns: they share the rest in proportion',
      natural: [10, 300, 100],
      available: 170,
      widths: [10, 120, 40],
    },
  ])('$case', ({ natural, available, widths }) => {
    const got = columnWidths(natural, available);
    got.forEach((w, c) => expect(w).toBeCloseTo(widths[c], 9));
    expect(got.reduce((a, b) => a + b, 0)).toBeCloseTo(available, 9);
  });
});
