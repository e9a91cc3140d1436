import { describe, expect, it } from 'vitest'
import { emptyDocument, normalizeDocument } from './document'

const paragraph = { type: 'paragraph', content: [{ type: 'text', text: 'kept' }] }

describe('normalizeDocument', () => {
  it.each([
    ['nothing stored', null, emptyDocument()],
    ['undefined', undefined, emptyDocument()],
    ['a string', 'notes', emptyDocument()],
    ['a list', [paragraph], emptyDocument()],
    ['another node type', { type: 'paragraph', content: [paragraph] }, emptyDocument()],
    ['a doc without content', { type: 'doc' }, emptyDocument()],
    ['a doc with empty content', { type: 'doc', content: [] }, emptyDocument()],
    ['a doc whose content is not a list', { type: 'doc', content: 'x' }, emptyDocument()],
    ['a doc with content', { type: 'doc', content: [paragraph] }, { type: 'doc', content: [paragraph] }],
  ])('%s', (_name, stored, expected) => {
    expect(normalizeDocument(stored)).toEqual(expected)
  })

  it('hands out a fresh empty document each time', () => {
    const first = normalizeDocument(null)
    first.content.push(paragraph)
    expect(normalizeDocument(null)).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] })
  })
})
