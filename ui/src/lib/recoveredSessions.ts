// Sessions whose recording a crash interrupted, found by the back end when
// the program starts: the person is told of each, and its report is drawn
// and saved as after a stop (the saving also hands it to the upload). The
// back end keeps them until they are taken and announces them with
// "session-recovered", so none is missed whether it finds them before the
// page listens or after.
import { invoke, listen, type UnlistenFn } from './ipc';
import { toast } from './toast';
import type { RecoveredSession } from './contract';

/**
 * The notification for one recovered session; it stays until it is closed.
 * `completed`: completed at this start (false: stopped earlier, but its report
 * was never saved); `error`: why it could not be completed, its files left as they were.
 */
export function recoveryNotice(found: RecoveredSession): { type: 'warning' | 'error'; message: string } {
  if (found.error) {
    return {
      type: 'error',
      message:
        `An interrupted recording could not be completed: ${found.error}. ` +
        `Its data file and audio clips are in ${found.session_folder}.`,
    };
  }
  if (found.completed) {
    return {
      type: 'warning',
      message: `An interrupted recording was recovered: ${found.session_folder}. Its report is being saved.`,
    };
  }
  return {
    type: 'warning',
    message: `The report of an interrupted session was never saved; it is being saved now: ${found.session_folder}.`,
  };
}

/**
 * Takes the recovered sessions now and at every announcement, one batch
 * after the other, and writes their reports one at a time with `writeReport`
 * (which shows its own failure). Resolves with the end of the subscription.
 */
export async function watchRecoveredSessions(writeReport: (sessionFolder: string) => Promise<unknown>): Promise<UnlistenFn> {
  let queue = Promise.resolve();
  const take = () => {
    queue = queue.then(async () => {
      let found: RecoveredSession[];
      try {
        found = await invoke('take_recovered_sessions');
      } catch (error) {
        console.error('Failed to take the recovered sessions:', error);
        return;
      }
      for (const session of found) {
        const notice = recoveryNotice(session);
        toast[notice.type](notice.message, 0);
        if (session.error) continue;
        try {
          await writeReport(session.session_folder);
        } catch (error) {
          console.error('[PDF] Failed to write the report of a recovered session:', error);
        }
      }
    });
  };
  // Listening first: what is found after the first taking is announced.
  const stop = await listen('session-recovered', take);
  take();
  return stop;
}
