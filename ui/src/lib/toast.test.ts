import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { PATH_NOTICE_MS, messageParts, toast, toasts } from './toast';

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

describe('a notification put in the place of another', () => {
  afterEach(() => {
    for (const t of get(toasts)) toast.dismiss(t.id);
  });

  it('takes its place and id while it is shown, with its own duration; else comes at the end', () => {
    vi.useFakeTimers();
    toast.info('before', 0);
    const lost = toast.put(null, 'lost', 'warning', { duration: 0, closable: false });
    toast.info('after', 0);
    vi.advanceTimersByTime(600_000);
    expect(toast.put(lost, 'back', 'success', { duration: 10_000 })).toBe(lost);
    expect(get(toasts).map((t) => [t.message, t.type, t.closable])).toEqual([
      ['before', 'info', true],
      ['back', 'success', true],
      ['after', 'info', true],
    ]);
    vi.advanceTimersByTime(10_000);
    expect(get(toasts).map((t) => t.message)).toEqual(['before', 'after']);
    // The one it would replace is gone: a new one at the end.
    expect(toast.put(lost, 'lost again', 'warning', { duration: 0 })).not.toBe(lost);
    expect(get(toasts).map((t) => t.message)).toEqual(['before', 'after', 'lost again']);
  });

  it("a replaced notification's own time no longer dismisses what stands in its place", () => {
    vi.useFakeTimers();
    const shortLived = toast.info('for a moment', 1000);
    toast.put(shortLived, 'kept', 'error', { duration: 0 });
    vi.advanceTimersByTime(600_000);
    expect(get(toasts).map((t) => t.message)).toEqual(['kept']);
  });
});

// Notifications that name a path: kept long enough to read or copy it, the path drawn whole.
const FOLDER = '/home/ada/Documents/tarvo-sessions/Late-show_2026-03-14_21-00-00';

describe('notifications naming a path', () => {
  afterEach(() => {
    for (const t of get(toasts)) toast.dismiss(t.id);
  });

  it.each([
    ['a short duration is raised to the time to read the path', 5000, PATH_NOTICE_MS],
    ['a longer one is kept', 2 * PATH_NOTICE_MS, 2 * PATH_NOTICE_MS],
    ['0 stays until it is closed', 0, 600_000_000],
  ])('%s', (_, asked, stays) => {
    vi.useFakeTimers();
    toast.success(`Saved to: ${FOLDER}`, asked, [FOLDER]);
    vi.advanceTimersByTime(stays - 1);
    expect(get(toasts).map((t) => [t.message, t.paths])).toEqual([[`Saved to: ${FOLDER}`, [FOLDER]]]);
    vi.advanceTimersByTime(1);
    expect(get(toasts)).toHaveLength(asked === 0 ? 1 : 0);
  });

  it.each([
    ['a path inside a sentence', `Saved to: ${FOLDER}. Not kept: x`, [FOLDER], [`Saved to: `, `[${FOLDER}]`, '. Not kept: x']],
    [
      'the longer of two paths at the same place',
      `Saved: ${FOLDER}/session_report.pdf.`,
      [FOLDER, `${FOLDER}/session_report.pdf`],
      ['Saved: ', `[${FOLDER}/session_report.pdf]`, '.'],
    ],
    ['a path twice', `${FOLDER} and ${FOLDER}`, [FOLDER], [`[${FOLDER}]`, ' and ', `[${FOLDER}]`]],
    ['no path', 'Recording started successfully', [], ['Recording started successfully']],
  ])('%s is cut out whole', (_, message, paths, parts) => {
    expect(messageParts(message, paths).map((p) => (p.path ? `[${p.text}]` : p.text))).toEqual(parts);
  });

  it('a path the message does not hold is not kept and does not hold the notice open', () => {
    toast.info('Nothing here', 5000, ['/elsewhere']);
    expect(get(toasts).map((t) => [t.duration, t.paths])).toEqual([[5000, []]]);
  });
});
