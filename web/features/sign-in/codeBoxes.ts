// The six single-digit boxes of the e-mail code step. Each rule takes the
// boxes as they are and gives the new boxes and the box to focus.

export const CODE_LENGTH = 6

export interface BoxesChange {
  digits: string[]
  /** Index of the box that should have the focus. */
  focus: number
}

export function emptyBoxes(): string[] {
  return Array.from({ length: CODE_LENGTH }, () => '')
}

export function onlyDigits(text: string): string {
  return text.replace(/\D/g, '')
}

export function isComplete(digits: readonly string[]): boolean {
  return digits.length === CODE_LENGTH && digits.every((d) => /^\d$/.test(d))
}

function fillFrom(digits: readonly string[], start: number, text: string): BoxesChange {
  const next = [...digits]
  const chars = [...text].slice(0, CODE_LENGTH - start)
  chars.forEach((c, i) => (next[start + i] = c))
  const last = start + chars.length
  return { digits: next, focus: Math.min(last, CODE_LENGTH - 1) }
}

/**
 * Pasted text: non-digits are dropped; a whole code (six digits or more)
 * fills from the first box, anything shorter from the box pasted into.
 */
export function pasteIntoBoxes(digits: readonly string[], index: number, text: string): BoxesChange {
  const pasted = onlyDigits(text)
  if (!pasted) return { digits: [...digits], focus: index }
  return fillFrom(digits, pasted.length >= CODE_LENGTH ? 0 : index, pasted)
}

/**
 * What a box holds after typing. One typed digit replaces the box and moves
 * on; several at once (the system filling in a code it received) count as a
 * paste; a non-digit leaves the box empty.
 */
export function typeIntoBox(digits: readonly string[], index: number, value: string, previous = ''): BoxesChange {
  let typed = onlyDigits(value)
  // Typing over a filled box leaves the old digit beside the new one.
  if (typed.length === 2 && previous && typed.includes(previous)) {
    typed = typed.startsWith(previous) ? typed.slice(1) : typed.slice(0, 1)
  }
  if (typed.length > 1) return pasteIntoBoxes(digits, index, typed)
  const next = [...digits]
  next[index] = typed
  return { digits: next, focus: typed ? Math.min(index + 1, CODE_LENGTH - 1) : index }
}

/**
 * Backspace: a filled box is cleared where it is; on an empty box the focus
 * moves back and the box before is cleared. Null means nothing changes.
 */
export function backspaceInBox(digits: readonly string[], index: number): BoxesChange | null {
  const next = [...digits]
  if (next[index]) {
    next[index] = ''
    return { digits: next, focus: index }
  }
  if (index === 0) return null
  next[index - 1] = ''
  return { digits: next, focus: index - 1 }
}
