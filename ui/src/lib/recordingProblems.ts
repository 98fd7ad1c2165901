// What a running recording loses (a full disk, its session folder deleted,
// a clip that cannot be written), as the back end tells it: an error
// notification that stays until it is closed, since the person may be away
// from the screen when it comes.
import { subscribeWhile } from './subscription';
import { toast } from './toast';
import type { RecordingProblem } from './contract';

/** Shows every problem told from now on; answers the operation that stops. */
export function watchRecordingProblems(): () => void {
  return subscribeWhile(
    'recording-problem',
    ({ payload }) => toast.error(payload.message, 0, [payload.session_folder]),
    'Failed to listen for recording problems:',
  );
}
