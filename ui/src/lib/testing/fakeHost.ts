// A stand-in for the host's bridge object in unit tests: records every call,
// answers from a table by command name, and delivers events to registered
// callbacks the way the host does (only those still registered).
import type { HostBridge, InvokeArgs } from '../ipc';

export type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

export class FakeHost implements HostBridge {
  calls: { cmd: string; args: InvokeArgs | undefined }[] = [];
  answers = new Map<string, Answer | ((args: InvokeArgs | undefined) => Answer | Promise<Answer>)>();
  callbacks = new Map<number, (message: unknown) => void>();
  private nextCallback = 1;
  private nextEvent = 100;

  async invoke(cmd: string, args?: InvokeArgs): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'plugin:event|listen' && !this.answers.has(cmd)) {
      return this.nextEvent++;
    }
    const entry = this.answers.get(cmd);
    const answer = typeof entry === 'function' ? await entry(args) : (entry ?? { ok: true, value: null });
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  transformCallback(fn: (message: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Answers `cmd` with `value` from now on. */
  answer(cmd: string, value: unknown): void {
    this.answers.set(cmd, { ok: true, value });
  }

  /** Rejects `cmd` with `error` from now on. */
  refuse(cmd: string, error: unknown): void {
    this.answers.set(cmd, { ok: false, error });
  }

  /** The names of the commands sent, in order, events' own calls left out. */
  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:event|'));
  }

  /** Delivers an event to every subscription whose listen call named it. */
  emit(event: string, payload: unknown): void {
    for (const call of this.calls) {
      if (call.cmd !== 'plugin:event|listen') continue;
      const args = call.args as { event: string; handler: number };
      if (args.event !== event) continue;
      this.callbacks.get(args.handler)?.({ event, id: 0, payload });
    }
  }
}

/** Installs a fresh fake host as the page's bridge. */
export function installFakeHost(): FakeHost {
  const host = new FakeHost();
  (globalThis as { __TARVO_IPC__?: HostBridge }).__TARVO_IPC__ = host;
  return host;
}

export function removeFakeHost(): void {
  delete (globalThis as { __TARVO_IPC__?: HostBridge }).__TARVO_IPC__;
}

/** Lets pending promise callbacks run (also under fake timers). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}
