// A stand-in for the desktop shell's injected IPC object, for tests.
import type { DesktopEvent } from './ipc'

type Handler = (args: Record<string, unknown>) => unknown

export class FakeShell {
  calls: Array<[string, unknown]> = []
  handlers = new Map<string, Handler>()
  listeners = new Map<string, Set<(e: DesktopEvent) => void>>()

  on(command: string, handler: Handler) {
    this.handlers.set(command, handler)
    return this
  }

  install(target: Record<string, unknown> = globalThis as never) {
    const ipc = {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        this.calls.push([cmd, args])
        const handler = this.handlers.get(cmd)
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
        this.calls.push(['emit', { event, payload }])
      },
    }
    target.__SKIVRA_DESKTOP__ = true
    target.__SKIVRA_IPC__ = ipc
    return () => {
      delete target.__SKIVRA_DESKTOP__
      delete target.__SKIVRA_IPC__
    }
  }

  fire(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload })
  }

  commands() {
    return this.calls.map(([cmd]) => cmd)
  }
}
