// Builds the report benchmark as one classic script for a web engine
// (scripts/bench_report.sh); never part of the page build.
import { defineConfig } from 'vite';
import { reportFonts } from './report-fonts.ts';

export default defineConfig({
  plugins: [reportFonts()],
  publicDir: false,
  build: {
    outDir: process.env.REPORT_BENCH_OUT ?? 'node_modules/.report-bench',
    emptyOutDir: true,
    lib: {
      entry: 'src/lib/report/benchInEngine.ts',
      name: 'ReportBench',
      formats: ['iife'],
      fileName: () => 'report-bench.js',
    },
  },
});
