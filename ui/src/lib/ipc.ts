// The page's own client of the host's message bridge. The host installs a
// frozen `__TARVO_IPC__` object before any page script runs; everything the
// page sends to the back end goes through `invoke` below, and every back-end
// event arrives through `listen`. Both are typed by the contract: a command's
// name picks its arguments and answer, an event's name its payload.
import type { AnswerOf, ArgsOf, CommandName, EventName, EventTarget, PayloadOf } from './contract';

export type { EventTarget };

/** Arguments of a command as the bridge carries them: camelCase keys, or raw bytes sent as they are. */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

/** What the host delivers for one emitted event. */
export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: EventRecord<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** The part of the host's bridge object the client uses. */
export interface HostBridge {
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

/** The label of the window the page lives in; the program has no other. */
export const MAIN_WINDOW_LABEL = 'main';

function hostBridge(): HostBridge {
  const bridge = (globalThis as { __TARVO_IPC__?: HostBridge }).__TARVO_IPC__;
  if (!bridge) {
    // Opened outside the program (e.g. a plain browser): fail the call, never the page.
    throw new Error('The host bridge is not available');
  }
  return bridge;
}

/** The arguments `invoke` takes for `K`: none needed when every key may be left out. */
export type InvokeArgsOf<K extends CommandName> = Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

/**
 * Sends a command to the back end and resolves with its JSON answer. A failed
 * command rejects with the back end's error value (a plain string).
 */
export async function invoke<K extends CommandName>(cmd: K, ...args: InvokeArgsOf<K>): Promise<AnswerOf<K>> {
  return (await hostBridge().invoke(cmd, (args[0] ?? {}) as InvokeArgs)) as AnswerOf<K>;
}

/**
 * Subscribes to a back-end event. Without a target the handler receives the
 * event whatever window it is addressed to. Resolves with the operation that
 * ends the subscription; calling it again does nothing.
 */
export async function listen<E extends EventName>(
  event: E,
  handler: EventHandler<PayloadOf<E>>,
  options: { target?: EventTarget } = {},
): Promise<UnlistenFn> {
  const bridge = hostBridge();
  // Registered before asking the host, so an emission that races the answer
  // still finds its handler.
  const handlerId = bridge.transformCallback((message) => handler(message as EventRecord<PayloadOf<E>>));
  let eventId: number;
  try {
    eventId = await invoke('plugin:event|listen', {
      event,
      target: options.target ?? { kind: 'Any' },
      handler: handlerId,
    });
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }

  let subscribed = true;
  return async () => {
    if (!subscribed) return;
    subscribed = false;
    try {
      await invoke('plugin:event|unlisten', { event, eventId });
    } finally {
      bridge.unregisterCallback(handlerId);
    }
  };
}

/** The window the page is shown in. */
export interface CurrentWindow {
  label: string;
  /** Like `listen`, limited to events addressed to this window. */
  listen<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<UnlistenFn>;
  /** Asks to close the window, the road of its own close button: the back end may refuse. */
  close(): Promise<void>;
}

export function getCurrentWindow(): CurrentWindow {
  const label = MAIN_WINDOW_LABEL;
  return {
    label,
    listen: (event, handler) => listen(event, handler, { target: { kind: 'WebviewWindow', label } }),
    close: async () => {
      await invoke('plugin:window|close');
    },
  };
}
