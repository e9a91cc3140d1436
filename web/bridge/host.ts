// Host detection: one answer per page life, cached. The bridge module is
// loaded only here and only when asked.

let answer: Promise<boolean> | null = null

export type BridgeModule = typeof import('./ipc')

let loader: () => Promise<BridgeModule> = () => import('./ipc')

/** Whether the page runs in the desktop host. Any failure counts as "no". */
export function isDesktop(): Promise<boolean> {
  answer ??= loader().then(
    (bridge) => bridge.hasDesktopFlag(),
    () => false,
  )
  return answer
}

export const detectDesktopEnv = isDesktop

/**
 * The cheap synchronous test for the analytics platform property: whether the
 * shell's IPC object is on the window. Host detection proper is `isDesktop`.
 */
export function hasDesktopIpc(): boolean {
  return typeof window !== 'undefined' && '__SKIVRA_IPC__' in window
}

/** The bridge module, for callers that already know they run in the desktop host. */
export function loadBridge(): Promise<BridgeModule> {
  return loader()
}

/** For tests: replace the module loader and forget the cached answer. */
export function resetHostDetection(load?: () => Promise<BridgeModule>) {
  answer = null
  loader = load ?? (() => import('./ipc'))
}
