// The desktop shell's IPC object, wrapped. This module is only ever loaded on
// demand (dynamic import) after host detection, so a browser never needs it;
// nothing else in the front end touches the injected globals.

export interface DesktopEvent<T = unknown> {
  event: string
  payload: T
  id?: number
}

export type Unlisten = () => void

interface InjectedIpc {
  invoke(cmd: string, args?: unknown): Promise<unknown>
  listen(event: string, handler: (event: DesktopEvent) => void): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<unknown>
}

interface DesktopGlobals {
  __SKIVRA_DESKTOP__?: boolean
  __SKIVRA_IPC__?: InjectedIpc
}

export const NO_CHANNEL = 'The desktop IPC channel is not available'

function globals(): DesktopGlobals {
  return globalThis as DesktopGlobals
}

/** Whether the page runs inside the desktop shell (the flag it injects). */
export function hasDesktopFlag(): boolean {
  return globals().__SKIVRA_DESKTOP__ === true
}

function channel(): InjectedIpc {
  const ipc = globals().__SKIVRA_IPC__
  if (!ipc) throw NO_CHANNEL
  return ipc
}

/** Calls a shell command; rejects with the shell's error value (a text for the program's commands). */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await channel().invoke(command, args)) as T
}

/** Registers a handler for events from any source; resolves to the function that removes it. */
export async function listen<T = unknown>(event: string, handler: (event: DesktopEvent<T>) => void): Promise<Unlisten> {
  return channel().listen(event, handler as (event: DesktopEvent) => void)
}

/** Sends an event to every listener, the shell included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await channel().emit(event, payload)
}
