// The notices that tell how the last recording ended (stopped, where it was
// saved, its report): they belong to that recording and go when the next one
// starts, whether or not they went by themselves before.
import { toast } from './toast';

const shown = new Set<string>();

/** Marks the notice `id` as one of the last recording's; answers it. */
export function ofLastRecording(id: string): string {
  shown.add(id);
  return id;
}

/** A recording started: the last one's notices go. */
export function dismissLastRecordingNotices(): void {
  for (const id of shown) toast.dismiss(id);
  shown.clear();
}
