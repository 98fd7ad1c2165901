// Notifications in the top right corner. Any module may call `toast.*`; the
// `Toasts` component shows the list.
import { writable } from 'svelte/store';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
}

export const DEFAULT_TOAST_DURATION = 5000;

const list = writable<Toast[]>([]);
let counter = 0;

function show(message: string, type: ToastType = 'info', duration = DEFAULT_TOAST_DURATION): string {
  const id = `toast-${counter++}`;
  list.update((toasts) => [...toasts, { id, message, type, duration }]);
  if (duration > 0) setTimeout(() => dismiss(id), duration);
  return id;
}

function dismiss(id: string): void {
  list.update((toasts) => toasts.filter((t) => t.id !== id));
}

export const toasts = { subscribe: list.subscribe };

export const toast = {
  show,
  dismiss,
  success: (message: string, duration = DEFAULT_TOAST_DURATION) => show(message, 'success', duration),
  error: (message: string, duration = DEFAULT_TOAST_DURATION) => show(message, 'error', duration),
  warning: (message: string, duration = DEFAULT_TOAST_DURATION) => show(message, 'warning', duration),
  info: (message: string, duration = DEFAULT_TOAST_DURATION) => show(message, 'info', duration),
};
