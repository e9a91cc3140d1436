// A stand-in for the desktop shell's injected IPC object, for tests. It speaks
// the door's vocabulary (`webAuthorize`, `showSignInPanel`, ...), so tests
// anywhere in the front end never spell a wire name.
import { DESKTOP_COMMANDS, DESKTOP_EVENTS, SHELL_FACILITY_COMMANDS, type DoorCommand } from './desktop'
import type { DesktopEvent } from './ipc'

type Handler = (args: Record<string, unknown>) => unknown

const BY_WIRE_NAME = new Map<string, DoorCommand>(
  Object.entries({ ...DESKTOP_COMMANDS, ...SHELL_FACILITY_COMMANDS }).map(([key, { name }]) => [
    name,
    key as DoorCommand,
  ]),
)

export class FakeShell {
  /** Every call as the door names it, with its arguments. */
  calls: Array<[DoorCommand, Record<string, unknown>]> = []
  /** Every call as it went over the channel: wire name and arguments. */
  wire: Array<[string, Record<string, unknown>]> = []
  emitted: Array<{ event: string; payload: unknown }> = []
  handlers = new Map<DoorCommand, Handler>()
  listeners = new Map<string, Set<(e: DesktopEvent) => void>>()

  on(command: DoorCommand, handler: Handler) {
    this.handlers.set(command, handler)
    return this
  }

  install(target: Record<string, unknown> = globalThis as never) {
    const ipc = {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        this.wire.push([cmd, args])
        const key = BY_WIRE_NAME.get(cmd)
        if (!key) throw `Command ${cmd} not found`
        this.calls.push([key, args])
        const handler = this.handlers.get(key)
        if (!handler) throw `unknown command ${cmd}`
        return handler(args)
      },
      listen: async (event: string, handler: (e: DesktopEvent) => void) => {
        const set = this.listeners.get(event) ?? new Set()
        set.add(handler)
        this.listeners.set(event, set)
        return () => set.delete(handler)
      },
      emit: async (event: string, payload: unknown) => {
        this.emitted.push({ event, payload })
      },
    }
    target.__SKIVRA_DESKTOP__ = true
    target.__SKIVRA_IPC__ = ipc
    return () => {
      delete target.__SKIVRA_DESKTOP__
      delete target.__SKIVRA_IPC__
    }
  }

  /** Delivers an event from the shell to the page's listeners. */
  fire(event: keyof typeof DESKTOP_EVENTS, payload: unknown) {
    const name = DESKTOP_EVENTS[event]
    for (const handler of this.listeners.get(name) ?? []) handler({ event: name, payload })
  }

  commands() {
    return this.calls.map(([cmd]) => cmd)
  }
}
