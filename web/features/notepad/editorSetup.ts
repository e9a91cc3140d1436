// The notepad editor's nodes and marks: paragraphs, headings 1 to 3, bold,
// italic, underline, strike, inline code, bullet, ordered and (nesting) task
// lists, block quotes, links that are not followed on click, alignment of
// headings and paragraphs, undo and redo, and Markdown in and out.
import { Extension, type Extensions } from '@tiptap/core'
import { TaskItem, TaskList } from '@tiptap/extension-list'
import { Placeholder } from '@tiptap/extensions'
import { Markdown } from '@tiptap/markdown'
import StarterKit from '@tiptap/starter-kit'

export const ALIGNMENTS = ['left', 'center', 'right'] as const
export type Alignment = (typeof ALIGNMENTS)[number]

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    textAlign: {
      setTextAlign: (alignment: Alignment) => ReturnType
    }
  }
}

/** `textAlign` on headings and paragraphs; left is the default and is not stored. */
export const TextAlign = Extension.create({
  name: 'textAlign',
  addGlobalAttributes() {
    return [
      {
        types: ['heading', 'paragraph'],
        attributes: {
          textAlign: {
            default: null,
            parseHTML: (element: HTMLElement) => {
              const value = element.style.textAlign
              return (ALIGNMENTS as readonly string[]).includes(value) && value !== 'left' ? value : null
            },
            renderHTML: (attributes: Record<string, unknown>) =>
              attributes.textAlign ? { style: `text-align: ${String(attributes.textAlign)}` } : {},
          },
        },
      },
    ]
  },
  addCommands() {
    return {
      setTextAlign:
        (alignment: Alignment) =>
        ({ commands }) => {
          const value = alignment === 'left' ? null : alignment
          return ['heading', 'paragraph']
            .map((type) => commands.updateAttributes(type, { textAlign: value }))
            .some(Boolean)
        },
    }
  },
})

export function notepadExtensions(placeholder: string): Extensions {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      link: { openOnClick: false, autolink: true, defaultProtocol: 'https' },
    }),
    TaskList,
    TaskItem.configure({ nested: true }),
    TextAlign,
    Placeholder.configure({ placeholder }),
    Markdown,
  ]
}
