// Notifications above the meters. Any module may call `toast.*`; the
// `Toasts` component shows the list.
import { get, writable } from 'svelte/store';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

/** A button in a notification that does what the notification asks for. */
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
  /** Paths in the message, shown whole (never broken at their hyphens or dots). */
  paths: string[];
  action: ToastAction | null;
  /** False for a notice that stays for as long as what it tells holds. */
  closable: boolean;
}

export const DEFAULT_TOAST_DURATION = 5000;
/** The least time a notice that names a path stays, unless it stays until closed. */
export const PATH_NOTICE_MS = 120_000;

export interface ToastOptions {
  duration?: number;
  paths?: string[];
  action?: ToastAction | null;
  closable?: boolean;
}

const list = writable<Toast[]>([]);
const timers = new Map<string, ReturnType<typeof setTimeout>>();
let counter = 0;

function entry(id: string, message: string, type: ToastType, options: ToastOptions): Toast {
  const kept = (options.paths ?? []).filter((p) => p !== '' && message.includes(p));
  // One that names a path stays long enough for a person to read or copy it.
  const asked = options.duration ?? DEFAULT_TOAST_DURATION;
  const duration = kept.length > 0 && asked > 0 ? Math.max(asked, PATH_NOTICE_MS) : asked;
  if (duration > 0)
    timers.set(
      id,
      setTimeout(() => dismiss(id), duration),
    );
  return { id, message, type, duration, paths: kept, action: options.action ?? null, closable: options.closable ?? true };
}

/** Shows a notification for `duration` ms (0: until it is closed). */
function show(message: string, type: ToastType = 'info', duration = DEFAULT_TOAST_DURATION, paths: string[] = []): string {
  return put(null, message, type, { duration, paths });
}

/**
 * Shows a notification in the place of `replaced` while that one is still
 * shown, under its id (it changes where it stands rather than go and come);
 * else a new one at the end. Answers its id.
 */
function put(replaced: string | null, message: string, type: ToastType, options: ToastOptions = {}): string {
  const shown = replaced !== null && get(list).some((t) => t.id === replaced);
  const id = shown ? replaced : `toast-${counter++}`;
  forget(id);
  const next = entry(id, message, type, options);
  list.update((toasts) => (shown ? toasts.map((t) => (t.id === id ? next : t)) : [...toasts, next]));
  return id;
}

/** The message cut into plain text and its paths, in order, for drawing each path whole. */
export function messageParts(message: string, paths: string[]): { text: string; path: boolean }[] {
  const parts: { text: string; path: boolean }[] = [];
  let rest = message;
  while (rest !== '') {
    // The path that comes first; of two at the same place, the longer.
    let at = -1;
    let found = '';
    for (const p of paths) {
      const i = p === '' ? -1 : rest.indexOf(p);
      if (i >= 0 && (at < 0 || i < at || (i === at && p.length > found.length))) [at, found] = [i, p];
    }
    if (at < 0) {
      parts.push({ text: rest, path: false });
      break;
    }
    if (at > 0) parts.push({ text: rest.slice(0, at), path: false });
    parts.push({ text: found, path: true });
    rest = rest.slice(at + found.length);
  }
  return parts;
}

/** A path cut after each separator: the only places where it may break. */
export const pathPieces = (path: string): string[] => path.split(/(?<=\/)/);

function forget(id: string): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
}

function dismiss(id: string): void {
  forget(id);
  list.update((toasts) => toasts.filter((t) => t.id !== id));
}

export const toasts = { subscribe: list.subscribe };

export const toast = {
  show,
  put,
  dismiss,
  success: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'success', duration, paths),
  error: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'error', duration, paths),
  warning: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'warning', duration, paths),
  info: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'info', duration, paths),
};
