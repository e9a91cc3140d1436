// Failures of Google's popup, small enough to import before the module itself.

/** A refusal from Google's popup: `error` from the reply or `type` from the popup. */
export class GoogleAuthError extends Error {
  constructor(
    message: string,
    readonly error?: string,
    readonly type?: string,
  ) {
    super(message)
    this.name = 'GoogleAuthError'
  }
}

/** The user closed Google's popup: not a failure worth showing. */
export function isPopupClosed(error: unknown): boolean {
  return error instanceof GoogleAuthError && (error.type === 'popup_closed' || error.error === 'popup_closed_by_user')
}
