// The enhancement result as elements for the popover, built from the
// Markdown's tokens rather than from an HTML string: raw HTML shows as text,
// bare addresses become links, single line breaks are kept, and only web
// and mail addresses are linked (a result is model output, not ours).
import { Lexer, type Token, type Tokens } from 'marked'
import { h, type VNode, type VNodeArrayChildren } from 'vue'

const SAFE_LINK = /^(https?:|mailto:)/i

function inline(tokens: Token[] | undefined): VNodeArrayChildren {
  return (tokens ?? []).map((token) => inlineToken(token))
}

function inlineToken(token: Token): VNode | string {
  switch (token.type) {
    case 'strong':
      return h('strong', inline((token as Tokens.Strong).tokens))
    case 'em':
      return h('em', inline((token as Tokens.Em).tokens))
    case 'del':
      return h('s', inline((token as Tokens.Del).tokens))
    case 'codespan':
      return h('code', (token as Tokens.Codespan).text)
    case 'br':
      return h('br')
    case 'link': {
      const link = token as Tokens.Link
      const href = link.href.trim()
      const label = inline(link.tokens)
      if (!SAFE_LINK.test(href)) return h('span', label)
      return h('a', { href, target: '_blank', rel: 'noopener noreferrer' }, label)
    }
    case 'image':
      return (token as Tokens.Image).text
    case 'text': {
      const text = token as Tokens.Text
      return text.tokens ? h('span', inline(text.tokens)) : text.text
    }
    case 'escape':
      return (token as Tokens.Escape).text
    default:
      // Raw HTML and anything else: its source, as text.
      return token.raw
  }
}

function listItem(item: Tokens.ListItem): VNode {
  // A task's box is drawn below from `checked`, not from its source text.
  const children = block(item.tokens.filter((token) => token.type !== 'checkbox'))
  if (!item.task) return h('li', children)
  return h('li', { class: 'task' }, [
    h('input', { type: 'checkbox', checked: item.checked, disabled: true }),
    ...children,
  ])
}

function blockToken(token: Token): VNode | string | null {
  switch (token.type) {
    case 'heading': {
      const heading = token as Tokens.Heading
      return h(`h${Math.min(Math.max(heading.depth, 1), 6)}`, inline(heading.tokens))
    }
    case 'paragraph':
      return h('p', inline((token as Tokens.Paragraph).tokens))
    case 'list': {
      const list = token as Tokens.List
      const start = list.ordered && typeof list.start === 'number' && list.start !== 1 ? { start: list.start } : {}
      return h(list.ordered ? 'ol' : 'ul', start, list.items.map(listItem))
    }
    case 'blockquote':
      return h('blockquote', block((token as Tokens.Blockquote).tokens))
    case 'code':
      return h('pre', h('code', (token as Tokens.Code).text))
    case 'hr':
      return h('hr')
    case 'space':
      return null
    case 'text': {
      // Text directly in a list item.
      const text = token as Tokens.Text
      return text.tokens ? h('span', inline(text.tokens)) : text.text
    }
    default:
      return h('p', token.raw)
  }
}

function block(tokens: Token[]): VNodeArrayChildren {
  return tokens.map(blockToken).filter((node) => node !== null)
}

/** The result's elements, to be placed in a container. */
export function resultNodes(markdown: string): VNodeArrayChildren {
  return block(new Lexer({ gfm: true, breaks: true }).lex(markdown))
}
