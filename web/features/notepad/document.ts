// The notepad's document: the editor's JSON tree, as the service stores it.

export interface NotepadNode {
  type: string
  content?: NotepadNode[]
  attrs?: Record<string, unknown>
  marks?: { type: string; attrs?: Record<string, unknown> }[]
  text?: string
}

export interface NotepadDocument {
  type: 'doc'
  content: NotepadNode[]
}

/** A doc holding one empty paragraph: what a new notepad shows. */
export function emptyDocument(): NotepadDocument {
  return { type: 'doc', content: [{ type: 'paragraph' }] }
}

/**
 * A stored value as a document the editor can open: anything that is not a
 * doc object opens empty, and a doc without content gets one empty paragraph.
 */
export function normalizeDocument(value: unknown): NotepadDocument {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return emptyDocument()
  const doc = value as { type?: unknown; content?: unknown }
  if (doc.type !== 'doc') return emptyDocument()
  if (!Array.isArray(doc.content) || doc.content.length === 0) return { ...doc, ...emptyDocument() }
  return doc as NotepadDocument
}
