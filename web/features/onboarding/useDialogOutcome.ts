import type { DialogOutcome } from './postSignInDialogs'

/**
 * The one answer of a post-sign-in dialog. A dialog taken off the screen while
 * still open (the page going away) answers "skipped"; one closed from outside
 * (sign-out) has been answered already by whoever closed it.
 */
export function useDialogOutcome(emit: (event: 'close', outcome: DialogOutcome) => void) {
  const attrs = useAttrs()
  let finished = false
  function finish(outcome: DialogOutcome) {
    if (finished) return
    finished = true
    emit('close', outcome)
  }
  onBeforeUnmount(() => {
    if (attrs.open !== false) finish('skipped')
  })
  return finish
}
