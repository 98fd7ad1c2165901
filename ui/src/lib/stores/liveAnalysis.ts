// The live analysis frame. The meters see the frame only while a recording
// runs, otherwise the zero frame. The back end records every second itself:
// the page only shows what it is sent.
import { derived, readable } from 'svelte/store';
import { levelOf } from '../analysis';
import type { AnalysisResult } from '../contract';
import { subscribeWhile } from '../subscription';
import { markStartup } from '../startupMarks';
import { session, sessionNow } from './session';

const loadedAt = new Date().toISOString();

export function zeroFrame(): AnalysisResult {
  return {
    timestamp: loadedAt,
    db_per_band: Array(10).fill(0),
    db_a: 0,
    peak_db: 0,
    db_c: 0,
    secondary_db_a: 0,
    secondary_db_c: 0,
    instant_db_a: null,
    instant_db_c: null,
  };
}

export interface LiveAnalysis {
  analysis: AnalysisResult;
  isListening: boolean;
  /** A recording's frame came within the last FRAME_LATE_MS: its levels are of now. */
  onTime: boolean;
}

/** Frames come once a second: one this much later than the last means none is measured now. */
export const FRAME_LATE_MS = 1500;

const resting = (): LiveAnalysis => ({ analysis: zeroFrame(), isListening: false, onTime: false });

export const liveAnalysis = readable<LiveAnalysis>(resting(), (set) => {
  let current: LiveAnalysis = resting();
  let live = false;
  let late: ReturnType<typeof setTimeout> | undefined;
  const put = (next: LiveAnalysis) => {
    current = next;
    set(next);
  };

  const stopEvents = subscribeWhile(
    'analysis',
    (event) => {
      markStartup('first-analysis');
      if (sessionNow().isRecording) {
        live = true;
        put({ ...current, analysis: event.payload, onTime: true });
        clearTimeout(late);
        late = setTimeout(() => put({ ...current, onTime: false }), FRAME_LATE_MS);
      }
    },
    'Failed to listen for analysis:',
  );
  const stopSession = session.subscribe((state) => {
    if (state.isRecording || !live) return;
    live = false;
    clearTimeout(late);
    put({ ...current, analysis: zeroFrame(), onTime: false });
  });
  put({ ...current, isListening: true });

  return () => {
    stopEvents();
    stopSession();
    clearTimeout(late);
    put(resting());
  };
});

export const currentAnalysis = derived(liveAnalysis, (s) => s.analysis);
export const dbA = derived(liveAnalysis, (s) => levelOf(s.analysis.db_a));
export const dbC = derived(liveAnalysis, (s) => levelOf(s.analysis.db_c));
export const secondaryDbA = derived(liveAnalysis, (s) => levelOf(s.analysis.secondary_db_a));
export const secondaryDbC = derived(liveAnalysis, (s) => levelOf(s.analysis.secondary_db_c));
