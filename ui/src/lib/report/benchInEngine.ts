// The report benchmark as a script for a web engine: the same work as
// report.bench.ts, timed with the engine's own clock. Built and run by
// scripts/bench_report.sh in the window's engine.
import { renderReport } from './draw';
import { longSession } from './sample';

export async function run(iterations: number): Promise<{ millis: number[]; bytes: number }> {
  const data = longSession(12, 1000, 50);
  const millis: number[] = [];
  let bytes = 0;
  for (let i = 0; i < iterations; i++) {
    const start = performance.now();
    const pdf = await renderReport(data, true);
    JSON.stringify({ sessionFolder: data.folder_path, pdfBytes: Array.from(pdf) });
    millis.push(performance.now() - start);
    bytes = pdf.length;
  }
  return { millis, bytes };
}
