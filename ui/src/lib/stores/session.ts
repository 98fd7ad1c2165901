// What the page knows of the back end's session: is a recording running,
// which session is active, which limits apply now. The back end keeps the
// truth; the page asks after every change it makes.
import { derived, get, writable } from 'svelte/store';
import { invoke, listen } from '../ipc';
import type { LimitSettings, Session, SessionConfig, SessionSummary } from '../contract';
import { defaultLimits, DEFAULT_DB_A_LIMIT, DEFAULT_DB_C_LIMIT } from '../limits';

export interface SessionState {
  activeSession: Session | null;
  isActive: boolean;
  isRecording: boolean;
  isPostProcessing: boolean;
  currentLimits: LimitSettings;
}

function initialState(): SessionState {
  return { activeSession: null, isActive: false, isRecording: false, isPostProcessing: false, currentLimits: defaultLimits() };
}

const store = writable<SessionState>(initialState());
const patch = (p: Partial<SessionState>) => store.update((s) => ({ ...s, ...p }));

// The four queries go out together, in this order, without waiting for each
// other's answers: none depends on another, and the back end runs them in the
// order sent. One round trip instead of four on the start-up's road.
async function checkStatus(): Promise<boolean> {
  try {
    const [active, recording, limits, info] = await Promise.all([
      invoke('is_session_active'),
      invoke('is_recording_active'),
      invoke('get_current_limits'),
      invoke('get_active_session_info'),
    ]);
    if (active) {
      patch({ activeSession: info, isActive: true, isRecording: recording, currentLimits: limits });
    } else {
      patch({ activeSession: null, isActive: false, isRecording: false, currentLimits: limits });
    }
    return active;
  } catch (error) {
    console.error('Failed to check session status:', error);
    return false;
  }
}

async function initBackgroundSession(): Promise<void> {
  try {
    await invoke('init_background_session');
  } catch (error) {
    console.error('Failed to initialize background session:', error);
    throw error;
  }
  await checkStatus();
}

// A start or a stop, then the session and limits it leaves behind.
async function change<T>(command: () => Promise<T>, failure: string, after: Partial<SessionState>): Promise<T> {
  try {
    const answer = await command();
    const info = await invoke('get_active_session_info');
    const limits = await invoke('get_current_limits');
    patch({ ...after, activeSession: info, isActive: true, currentLimits: limits });
    return answer;
  } catch (error) {
    console.error(failure, error);
    throw error;
  }
}

const startRecording = (name: string | null) =>
  change(() => invoke('start_recording', { name }), 'Failed to start recording:', { isRecording: true });

const stopRecording = () =>
  change(() => invoke('stop_recording'), 'Failed to stop recording:', { isRecording: false, isPostProcessing: true });

async function clearPostProcessing(): Promise<void> {
  try {
    await invoke('mark_session_saved');
  } catch (error) {
    console.error('Failed to mark session saved:', error);
  }
  patch({ isPostProcessing: false });
}

export const session = {
  subscribe: store.subscribe,
  initBackgroundSession,
  checkStatus,
  startRecording,
  stopRecording,
  clearPostProcessing,
  /** Back to the start values (tests). */
  reset: () => store.set(initialState()),
};

/** The page's lifetime subscription to the back end's limit changes. */
export function listenForLimitChanges(): void {
  listen('limits_changed', (event) => patch({ currentLimits: event.payload })).catch((error) =>
    console.error('Failed to listen for limit changes:', error),
  );
}

export const isRecording = derived(store, (s) => s.isRecording);
export const activeSession = derived(store, (s) => s.activeSession);
export const sessionName = derived(store, (s) => s.activeSession?.name ?? null);
export const currentLimits = derived(store, (s) => s.currentLimits);
export const currentDbALimit = derived(store, (s) => s.currentLimits?.db_a_limit ?? DEFAULT_DB_A_LIMIT);
export const currentDbCLimit = derived(store, (s) => s.currentLimits?.db_c_limit ?? DEFAULT_DB_C_LIMIT);

/** The session state now, for event handlers that read it once. */
export const sessionNow = () => get(store);
