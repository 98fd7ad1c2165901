// Notifications in the top right corner. Any module may call `toast.*`; the
// `Toasts` component shows the list.
import { writable } from 'svelte/store';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
  /** Paths in the message, shown whole (never broken at their hyphens or dots). */
  paths: string[];
}

export const DEFAULT_TOAST_DURATION = 5000;

const list = writable<Toast[]>([]);
let counter = 0;

/**
 * Shows a notification for `duration` ms (0: until it is closed). One that
 * names `paths` stays until it is closed, whatever `duration` says: a person
 * needs the time to read or copy a path.
 */
function show(message: string, type: ToastType = 'info', duration = DEFAULT_TOAST_DURATION, paths: string[] = []): string {
  const id = `toast-${counter++}`;
  const kept = paths.filter((p) => p !== '' && message.includes(p));
  const shownFor = kept.length > 0 ? 0 : duration;
  list.update((toasts) => [...toasts, { id, message, type, duration: shownFor, paths: kept }]);
  if (shownFor > 0) setTimeout(() => dismiss(id), shownFor);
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

function dismiss(id: string): void {
  list.update((toasts) => toasts.filter((t) => t.id !== id));
}

export const toasts = { subscribe: list.subscribe };

export const toast = {
  show,
  dismiss,
  success: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'success', duration, paths),
  error: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'error', duration, paths),
  warning: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'warning', duration, paths),
  info: (message: string, duration = DEFAULT_TOAST_DURATION, paths: string[] = []) => show(message, 'info', duration, paths),
};
