// The enhancement result as HTML for the popover: raw HTML is shown as
// text, bare addresses become links, single line breaks are kept, and only
// web and mail addresses are linked (a result is model output, not ours).
import { Marked, type Tokens } from 'marked'

const SAFE_LINK = /^(https?:|mailto:)/i

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html({ text }: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(text)
    },
    link(this: { parser: { parseInline(tokens: Tokens.Link['tokens']): string } }, token: Tokens.Link) {
      const label = this.parser.parseInline(token.tokens)
      if (!SAFE_LINK.test(token.href.trim())) return label
      return `<a href="${escapeHtml(token.href.trim())}" target="_blank" rel="noopener noreferrer">${label}</a>`
    },
    image({ text }: Tokens.Image) {
      return escapeHtml(text)
    },
  },
})

export function renderResultMarkdown(markdown: string): string {
  return marked.parse(markdown, { async: false }) as string
}
