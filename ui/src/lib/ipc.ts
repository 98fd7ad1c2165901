// The page's own client of the host's message bridge. The host installs a
// frozen `__TARVO_IPC__` object before any page script runs; everything the
// page sends to the back end goes through `invoke` below, and every back-end
// event arrives through `listen`.

/** Arguments of a command: camelCase keys, or raw bytes sent as they are. */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

/** What the host delivers for one emitted event. */
export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: EventRecord<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** Which emissions a subscription receives. */
export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'WebviewWindow' | 'Window' | 'Webview'; label: string };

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

/**
 * Sends a command to the back end and resolves with its JSON answer. A failed
 * command rejects with the back end's error value (a plain string).
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return (await hostBridge().invoke(cmd, args)) as T;
}

/**
 * Subscribes to a back-end event. Without a target the handler receives the
 * event whatever window it is addressed to. Resolves with the operation that
 * ends the subscription; calling it again does nothing.
 */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: { target?: EventTarget } = {},
): Promise<UnlistenFn> {
  const bridge = hostBridge();
  // Registered before asking the host, so an emission that races the answer
  // still finds its handler.
  const handlerId = bridge.transformCallback((message) => handler(message as EventRecord<T>));
  let eventId: number;
  try {
    eventId = (await bridge.invoke('plugin:event|listen', {
      event,
      target: options.target ?? { kind: 'Any' },
      handler: handlerId,
    })) as number;
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }

  let subscribed = true;
  return async () => {
    if (!subscribed) return;
    subscribed = false;
    try {
      await bridge.invoke('plugin:event|unlisten', { event, eventId });
    } finally {
      bridge.unregisterCallback(handlerId);
    }
  };
}

/** The window the page is shown in. */
export interface CurrentWindow {
  label: string;
  /** Like `listen`, limited to events addressed to this window. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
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
