// The page's side of the contract with the back end, in one place. The back
// end's commands (argument keys and types, answers), its events (payloads)
// and the records they carry are written into contract.generated.ts from the
// back end's own declarations, and the build fails while that file differs
// from them. Only the host's own commands below are declared by hand.
import type { Commands as BackEndCommands, Events } from './contract.generated';

export type * from './contract.generated';

/** Which emissions a subscription receives. */
export type EventTarget = { kind: 'Any' } | { kind: 'WebviewWindow' | 'Window' | 'Webview'; label: string };

/** The host's own commands: the window and the event bridge. */
interface HostCommands {
  'plugin:window|close': { args: Record<string, never>; answer: null };
  'plugin:event|listen': { args: { event: string; target: EventTarget; handler: number }; answer: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; answer: null };
}

type AllCommands = BackEndCommands & HostCommands;

export type CommandName = keyof AllCommands;
/** The argument object of a command, under the back end's camelCase keys. */
export type ArgsOf<K extends CommandName> = AllCommands[K]['args'];
/** What a command resolves with. */
export type AnswerOf<K extends CommandName> = AllCommands[K]['answer'];

export type EventName = keyof Events;
export type PayloadOf<E extends EventName> = Events[E];
