// Sessions whose recording a crash interrupted, found by the back end when
// the program starts: the person is told of each, and its report is drawn
// and saved as after a stop (the saving also hands it to the upload). The
// back end keeps them until they are taken and announces them with
// "session-recovered", so none is missed whether it finds them before the
// page listens or after.
import { invoke, listen, type UnlistenFn } from './ipc';
import { toast } from './toast';
import type { RecoveredSession } from './contract';
import type { SavedReport } from './pdfGeneration';
import { localDateTime } from './format';

type Notice = { type: 'warning' | 'error' | 'success'; message: string; paths: string[] };

/**
 * The notification for one recovered session while its report is still to be
 * made; it stays until it is closed. `completed`: completed at this start
 * (false: stopped earlier, but its report was never saved); `error`: why it
 * could not be completed, its files left as they were.
 */
export function recoveryNotice(found: RecoveredSession): Notice {
  const paths = [found.session_folder];
  if (found.error) {
    const what = found.ended_by_stop ? 'A recording stopped without its session data' : 'An interrupted recording';
    return {
      type: 'error',
      message: `${what} could not be completed: ${found.error}. Its data file and audio clips are in ${found.session_folder}.`,
      paths,
    };
  }
  if (found.completed && found.ended_by_stop) {
    return {
      type: 'warning',
      message: `A recording whose session data could not be written when it was stopped was completed: ${found.session_folder}. Its report is being saved.`,
      paths,
    };
  }
  if (found.completed) {
    return {
      type: 'warning',
      message: `An interrupted recording was recovered: ${found.session_folder}. Its report is being saved.`,
      paths,
    };
  }
  return {
    type: 'warning',
    message: `The report of an interrupted session was never saved; it is being saved now: ${found.session_folder}.`,
    paths,
  };
}

/**
 * The notification once the report of a recovered session is saved: where it
 * is, and, for a recording the interruption cut short, what is lost with it:
 * whatever was heard after the last second written to its data file. A
 * recording that was stopped lost nothing to the interruption: its stop
 * wrote every row and only its session data had to be made again.
 */
export function recoveredReportNotice(found: RecoveredSession, saved: SavedReport): Notice {
  if (!found.completed) {
    return { type: 'success', message: `The report of an interrupted session is saved: ${saved.path}.`, paths: [saved.path] };
  }
  if (found.ended_by_stop) {
    return {
      type: 'warning',
      message:
        `A recording whose session data could not be written when it was stopped was completed from its data file and clips; ` +
        `its report is saved: ${saved.path}. Every second its data file took is in the report: nothing was cut off, ` +
        'and only what the stop said could not be written is missing.',
      paths: [saved.path],
    };
  }
  const lost = saved.endTime
    ? `What was heard after ${localDateTime(saved.endTime)}, the last second written before the interruption, could not be recovered.`
    : 'No second was written before the interruption: nothing of it could be recovered.';
  return {
    type: 'warning',
    message: `An interrupted recording was recovered; its report is saved: ${saved.path}. ${lost}`,
    paths: [saved.path],
  };
}

/**
 * Takes the recovered sessions now and at every announcement, one batch
 * after the other, and writes their reports one at a time with `writeReport`
 * (which shows its own failure and then answers null). Each session's notice
 * is replaced once its report is saved, by one that says where it is; one
 * whose report could not be saved gives way to the writer's failure notice.
 * Resolves with the end of the subscription.
 */
export async function watchRecoveredSessions(writeReport: (sessionFolder: string) => Promise<SavedReport | null>): Promise<UnlistenFn> {
  let queue = Promise.resolve();
  const show = (notice: Notice) => toast[notice.type](notice.message, 0, notice.paths);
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
        const shown = show(recoveryNotice(session));
        if (session.error) continue;
        let saved: SavedReport | null = null;
        try {
          saved = await writeReport(session.session_folder);
        } catch (error) {
          console.error('[PDF] Failed to write the report of a recovered session:', error);
        }
        toast.dismiss(shown);
        if (saved) show(recoveredReportNotice(session, saved));
      }
    });
  };
  // Listening first: what is found after the first taking is announced.
  const stop = await listen('session-recovered', take);
  take();
  return stop;
}
