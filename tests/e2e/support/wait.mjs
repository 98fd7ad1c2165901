// Waiting in the whole-program tests: for something the program does, with
// a deadline and a failure that names what was awaited.
import assert from 'node:assert/strict';

/**
 * Polls `check` until it answers something true, and answers that. A check
 * that throws counts as not yet (an element between two documents, a file
 * not written yet); the failure names `what` and the last error. The
 * deadline only ends a wait that would otherwise hang: it is generous, as a
 * machine busy with other builds may be many times slower than an idle one.
 */
export async function until(what, check, ms = 30000) {
  // A deadline that is no number would never end the wait.
  assert.ok(Number.isFinite(ms) && ms > 0, `a deadline in ms for ${what}, not ${ms}`);
  // The monotonic clock: the wall clock of a busy or paused machine may jump
  // ahead and end a wait early.
  const end = performance.now() + ms;
  let failure;
  for (;;) {
    try {
      // A check that never settles (an engine that no longer answers) is
      // ended by the deadline too.
      const value = await withDeadline(Promise.resolve().then(check), Math.max(end - performance.now(), 5000), 'answer to the check');
      if (value) return value;
      failure = undefined;
    } catch (error) {
      failure = error;
    }
    if (performance.now() >= end) break;
    await sleep(100);
  }
  assert.fail(`timed out after ${ms} ms waiting for ${what}${failure ? ` (last error: ${failure.message ?? failure})` : ''}`);
}

// Settles as `promise` does, or fails once `ms` have gone by without it.
export function withDeadline(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/**
 * A pause of a set length: the interval of `until`'s polling and the
 * measuring windows of the figures script. Anything the program does is
 * waited for with `until`.
 */
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
