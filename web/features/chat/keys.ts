/** Enter alone sends a question; with a modifier, or while composing, it breaks the line. */
export function sendsQuestion(event: KeyboardEvent): boolean {
  return (
    event.key === 'Enter' && !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey && !event.isComposing
  )
}
