// Seams between the session and the parts of the front end that build on it.
// Later features register here (the meeting library resets its lists on a
// workspace change, the sign-in pages show their dialogs after a load); the
// session only calls whatever is registered.

type Hook<Args extends unknown[]> = (...args: Args) => unknown

class HookList<Args extends unknown[]> {
  private hooks = new Set<Hook<Args>>()

  /** Registers a hook; the returned function removes it again. */
  add(hook: Hook<Args>): () => void {
    this.hooks.add(hook)
    return () => this.hooks.delete(hook)
  }

  /** Runs every hook in order and waits for all; one failing does not stop the others. */
  async run(...args: Args): Promise<void> {
    const results = await Promise.allSettled([...this.hooks].map(async (hook) => hook(...args)))
    const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected')
    if (failed) throw failed.reason
  }

  get size() {
    return this.hooks.size
  }
}

export const sessionHooks = {
  /** The current workspace changed: reset the space and folder lists. */
  workspaceChanged: new HookList<[token: string | null, previous: string | null]>(),
  /** A profile load finished with a user: the post-sign-in dialog sequence. */
  userLoaded: new HookList<[user: unknown]>(),
  /** Signing out: close an open post-sign-in dialog as skipped. */
  signingOut: new HookList<[]>(),
  /** After a sign-in: move this browser's guest uploads into the account, then reload the lists. */
  signedIn: new HookList<[]>(),
}

/** A finished upload as the library keeps it: a local copy for playback, and a guest's token. */
export interface KeptUpload {
  token: string
  name: string
  file: Blob
  /** Nobody was signed in: the token joins this browser's guest list. */
  guest: boolean
}

export const importHooks = {
  /** An upload finished. */
  uploaded: new HookList<[upload: KeptUpload]>(),
  /** The service took an order for imported files: the meeting lists changed. */
  ordered: new HookList<[]>(),
}
