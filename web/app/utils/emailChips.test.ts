import { describe, expect, it } from 'vitest'
import { addAddresses, isValidEmail } from './emailChips'

describe('address check', () => {
  it.each([
    ['ann@example.com', true],
    ['first.last+tag@mail.example.co.uk', true],
    ["o'brien@example.ie", true],
    ['x@xn--bcher-kva.example', true],
    ['a@b.io', true],
    ['plain', false],
    ['@example.com', false],
    ['ann@', false],
    ['ann@example', false],
    ['ann@@example.com', false],
    ['ann@exa mple.com', false],
    ['.ann@example.com', false],
    ['ann.@example.com', false],
    ['an..n@example.com', false],
    ['ann@-example.com', false],
    ['ann@example..com', false],
    ['ann@example.c', false],
    ['ann@example.123', false],
    ['ann,bob@example.com', false],
    [`${'a'.repeat(65)}@example.com`, false],
    [`a@${'b'.repeat(250)}.com`, false],
  ])('%s → %s', (text, valid) => {
    expect(isValidEmail(text)).toBe(valid)
  })
})

describe('adding addresses', () => {
  it('splits a paste at any white space and puts the new ones first, the last typed at the front', () => {
    const update = addAddresses(['old@example.com'], '  ann@example.com\tbob@example.com\n\r\ncy@example.com  ')
    expect(update).toEqual({
      emails: ['cy@example.com', 'bob@example.com', 'ann@example.com', 'old@example.com'],
      added: ['ann@example.com', 'bob@example.com', 'cy@example.com'],
      invalid: [],
    })
  })

  it('skips addresses already listed or repeated in the paste, in any letter case', () => {
    const update = addAddresses(['Ann@Example.com'], 'ann@example.com bob@example.com BOB@example.com')
    expect(update.emails).toEqual(['bob@example.com', 'Ann@Example.com'])
    expect(update.added).toEqual(['bob@example.com'])
  })

  it('keeps words that are not addresses out of the list and reports each', () => {
    const update = addAddresses([], 'ann@example.com not-an-address bob@example.com, @x')
    expect(update.emails).toEqual(['bob@example.com', 'ann@example.com'])
    expect(update.invalid).toEqual(['not-an-address', '@x'])
  })

  it('takes commas and semicolons of a pasted list as separators', () => {
    expect(addAddresses([], 'ann@example.com,bob@example.com; cy@example.com').added).toEqual([
      'ann@example.com',
      'bob@example.com',
      'cy@example.com',
    ])
  })

  it('white space alone changes nothing', () => {
    expect(addAddresses(['a@example.com'], ' \n\t ')).toEqual({ emails: ['a@example.com'], added: [], invalid: [] })
  })
})
