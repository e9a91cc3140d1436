// Answers are Markdown written by a model or quoted from transcripts: the
// HTML made of them is sanitised, so no script, handler or javascript: link
// survives, and links are marked to open outside the app.
import DOMPurify from 'dompurify'
import { Marked } from 'marked'

const marked = new Marked({ gfm: true, breaks: true, async: false })

const SAFE_URL = /^(?:https?:|mailto:|\/(?!\/)|#)/i

let hooked = false

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

function purifier() {
  if (!hooked) {
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName !== 'A') return
      const href = node.getAttribute('href') ?? ''
      if (!SAFE_URL.test(href.trim())) {
        node.removeAttribute('href')
        return
      }
      // Addresses inside the app stay in it; the rest open outside.
      if (/^https?:|^mailto:/i.test(href.trim())) {
        node.setAttribute('target', '_blank')
        node.setAttribute('rel', 'noopener noreferrer')
        node.setAttribute('data-external', 'true')
      }
    })
    hooked = true
  }
  return DOMPurify
}

/** Safe HTML for an answer; text still being streamed renders as it stands. */
export function renderMarkdown(text: string): string {
  // Without a DOM to sanitise in, show the text as text.
  if (!DOMPurify.isSupported) return escapeHtml(text)
  const html = marked.parse(text) as string
  return purifier().sanitize(html, {
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'object', 'embed', 'img', 'svg', 'math'],
    FORBID_ATTR: ['style'],
  })
}
