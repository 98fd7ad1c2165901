import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { toast, toasts } from './toast';

afterEach(() => vi.useRealTimers());

describe('toast', () => {
  it('numbers entries from a page-wide counter and dismisses them after their duration; 0 stays', () => {
    vi.useFakeTimers();
    const first = toast.success('saved');
    const second = toast.show('note');
    const sticky = toast.error('broken', 0);
    expect(Number(second.slice(6))).toBe(Number(first.slice(6)) + 1);
    expect(first).toMatch(/^toast-\d+$/);
    expect(get(toasts).map((t) => [t.type, t.duration])).toEqual([
      ['success', 5000],
      ['info', 5000],
      ['error', 0],
    ]);
    vi.advanceTimersByTime(5000);
    expect(get(toasts).map((t) => t.id)).toEqual([sticky]);
    vi.advanceTimersByTime(600_000);
    expect(get(toasts).map((t) => t.id)).toEqual([sticky]);
    toast.dismiss(sticky);
    expect(get(toasts)).toEqual([]);
  });
});
