// A stand-in for the desktop shell's page-script object, for tests that run without the host:
// commands answer from a table (a thrown value becomes a rejection with it), events are
// delivered by `emit` to the handlers registered through `listen`.
import { SHELL_GLOBAL } from "../shellGlobal";

export type CommandAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  /** Every invoke, in order, with its argument object. */
  calls: { name: string; args: Record<string, unknown> }[];
  commands: Record<string, CommandAnswer>;
  /** Delivers an event record with this payload to every handler of the event. */
  emit(event: string, payload: unknown): void;
  /** Delivers a raw event record (to try records of the wrong shape). */
  emitRecord(event: string, record: unknown): void;
  listenerCount(event: string): number;
  uninstall(): void;
}

export function installFakeShell(commands: Record<string, CommandAnswer> = {}): FakeShell {
  const listeners = new Map<string, Set<(record: unknown) => void>>();
  const fake: FakeShell = {
    calls: [],
    commands,
    emit: (event, payload) => fake.emitRecord(event, { event, id: 1, payload }),
    emitRecord: (event, record) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(record);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall: () => {
      delete (globalThis as Record<string, unknown>)[SHELL_GLOBAL];
    },
  };
  const invoke = async (name: string, args: Record<string, unknown> = {}) => {
    fake.calls.push({ name, args });
    const answer = fake.commands[name];
    if (!answer) throw `command ${name} not found`;
    return answer(args);
  };
  const listen = async (event: string, handler: (record: unknown) => void) => {
    await invoke("event:listen", { event });
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
      return invoke("event:unlisten", { event });
    };
  };
  commands["event:listen"] ??= () => null;
  commands["event:unlisten"] ??= () => null;
  Object.defineProperty(globalThis, SHELL_GLOBAL, {
    value: Object.freeze({ invoke, listen }),
    configurable: true,
  });
  return fake;
}
