// Back-end event subscriptions that belong to a store's lifetime: started with
// the first subscriber, ended with the last. `listen` answers later than it is
// called, so an end requested before the answer ends the subscription as soon
// as it arrives.
import type { EventName, PayloadOf } from './contract';
import { listen, type EventHandler, type UnlistenFn } from './ipc';

export function subscribeWhile<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>, failure: string): () => void {
  let ended = false;
  let unlisten: UnlistenFn | null = null;
  listen(event, (record) => {
    if (!ended) handler(record);
  }).then(
    (stop) => {
      if (ended) void stop().catch(() => {});
      else unlisten = stop;
    },
    (error) => console.error(failure, error),
  );
  return () => {
    ended = true;
    if (unlisten) void unlisten().catch(() => {});
    unlisten = null;
  };
}

/** The text of a rejection: an error's message, otherwise the value itself. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
