// Marks on the page's performance timeline for each step of its start-up,
// each set once, so a benchmark can read how long every step took
// (scripts/bench_startup.sh). Marks cost nothing the person would notice.

export type StartupStep =
  'script-loaded' | 'mounted' | 'background-session' | 'status' | 'capture-started' | 'first-samples' | 'first-analysis';

const marked = new Set<StartupStep>();

export function markStartup(step: StartupStep): void {
  if (marked.has(step)) return;
  marked.add(step);
  globalThis.performance?.mark?.(`tarvo:${step}`);
}
