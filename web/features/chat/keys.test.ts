import { describe, expect, it } from 'vitest'
import { sendsQuestion } from './keys'

describe('the send key', () => {
  const key = (over: Partial<KeyboardEvent>) =>
    ({
      key: 'Enter',
      shiftKey: false,
      altKey: false,
      ctrlKey: false,
      metaKey: false,
      isComposing: false,
      ...over,
    }) as KeyboardEvent
  it.each<[string, Partial<KeyboardEvent>, boolean]>([
    ['Enter alone', {}, true],
    ['Shift+Enter', { shiftKey: true }, false],
    ['Ctrl+Enter', { ctrlKey: true }, false],
    ['Alt+Enter', { altKey: true }, false],
    ['Cmd+Enter', { metaKey: true }, false],
    ['Enter ending a composition', { isComposing: true }, false],
    ['another key', { key: 'a' }, false],
  ])('%s', (_name, over, sends) => expect(sendsQuestion(key(over))).toBe(sends))
})
