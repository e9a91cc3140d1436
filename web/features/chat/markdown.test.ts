// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { renderMarkdown } from './markdown'

function dom(html: string): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = html
  return root
}

describe('answer markdown', () => {
  it('renders emphasis, quotes, code and single line breaks as hard breaks', () => {
    const root = dom(renderMarkdown('**Budget** review\nnext line\n\n> quoted\n\n```ts\nconst a = 1\n```'))
    expect(root.querySelector('strong')?.textContent).toBe('Budget')
    expect(root.querySelector('p')?.innerHTML).toContain('<br>')
    expect(root.querySelector('blockquote')?.textContent).toContain('quoted')
    expect(root.querySelector('pre code')?.textContent).toContain('const a = 1')
  })

  it('makes javascript: links and image handlers inert', () => {
    const root = dom(
      renderMarkdown(
        '[click](javascript:alert(1)) [data](data:text/html,<script>alert(1)</script>) <img src=x onerror="alert(1)"> <a href="jAvAsCrIpT:alert(1)">raw</a> <script>alert(2)</script>',
      ),
    )
    for (const link of root.querySelectorAll('a')) {
      expect(link.getAttribute('href') ?? '').not.toMatch(/^\s*(javascript|data):/i)
    }
    expect(root.querySelector('img')).toBeNull()
    expect(root.querySelector('script')).toBeNull()
    expect(root.innerHTML).not.toMatch(/onerror/i)
  })

  it('keeps links into the app and sends web links outside', () => {
    const root = dom(renderMarkdown('[12:34](/file/abc?view=transcript&t=754) and [site](https://example.com)'))
    const [inside, outside] = [...root.querySelectorAll('a')]
    expect(inside?.getAttribute('href')).toBe('/file/abc?view=transcript&t=754')
    expect(inside?.getAttribute('target')).toBeNull()
    expect(outside?.getAttribute('target')).toBe('_blank')
    expect(outside?.getAttribute('rel')).toBe('noopener noreferrer')
  })
})
