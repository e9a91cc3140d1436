import { describe, expect, it } from 'vitest'
import { backspaceInBox, emptyBoxes, isComplete, pasteIntoBoxes, typeIntoBox } from './codeBoxes'

const boxes = (text: string) => [...text.padEnd(6, ' ')].map((c) => (c === ' ' ? '' : c))

describe('code boxes', () => {
  it.each([
    ['six digits into the first box fill all six', '', 0, '123456', '123456', 5],
    ['a whole code pasted into a later box still starts at the first', '9     ', 3, '654321', '654321', 5],
    ['two digits into the third box fill the third and fourth', '', 2, '12', '  12  ', 4],
    ['non-digits are dropped before filling', '', 0, ' 12-34 56 ', '123456', 5],
    ['letters around a short code fill from the current box', '12    ', 2, 'ab3c', '123   ', 3],
    ['more digits than boxes are cut at the last box', '', 4, '98', '    98', 5],
    ['a paste with no digit changes nothing', '12    ', 2, 'abc', '12    ', 2],
    ['seven digits fill from the first box and drop the rest', '', 2, '1234567', '123456', 5],
  ])('paste: %s', (_, before, index, text, after, focus) => {
    expect(pasteIntoBoxes(boxes(before), index, text)).toEqual({ digits: boxes(after), focus })
  })

  it.each([
    ['a digit fills the box and moves on', '', 1, '7', '', ' 7    ', 2],
    ['the last box keeps the focus', '12345 ', 5, '6', '', '123456', 5],
    ['a letter leaves the box empty where it is', '', 1, 'x', '', '      ', 1],
    ['typing over a digit keeps the new one', '15    ', 1, '53', '5', '13    ', 2],
    ['typing over a digit before it keeps the new one', '15    ', 1, '35', '5', '13    ', 2],
    ['the same digit typed over itself stays', '15    ', 1, '55', '5', '15    ', 2],
    ['a whole code filled into one box counts as a paste', '', 0, '246810', '', '246810', 5],
  ])('typing: %s', (_, before, index, value, previous, after, focus) => {
    expect(typeIntoBox(boxes(before), index, value, previous)).toEqual({ digits: boxes(after), focus })
  })

  it('Backspace clears a filled box in place and, on an empty box, moves back and clears the one before', () => {
    expect(backspaceInBox(boxes('123'), 2)).toEqual({ digits: boxes('12'), focus: 2 })
    expect(backspaceInBox(boxes('12'), 2)).toEqual({ digits: boxes('1'), focus: 1 })
    expect(backspaceInBox(boxes(''), 0)).toBeNull()
  })

  it('is complete only with six digits', () => {
    expect(isComplete(boxes('123456'))).toBe(true)
    expect(isComplete(boxes('12345'))).toBe(false)
    expect(isComplete(emptyBoxes())).toBe(false)
  })
})
