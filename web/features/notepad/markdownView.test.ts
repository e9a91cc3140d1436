import { describe, expect, it } from 'vitest'
import { renderResultMarkdown } from './markdownView'

describe('renderResultMarkdown', () => {
  it.each([
    ['raw HTML is text', '<img src=x onerror="alert(1)">', '&#60;img', '<img'],
    ['script in a paragraph is text', 'a <script>x()</script> b', '&#60;script&#62;', '<script'],
    ['a javascript link keeps only its label', '[click](javascript:alert(1))', 'click', 'href="javascript'],
    ['images are not loaded', '![chart](https://example.com/x.png)', 'chart', '<img'],
  ])('%s', (_name, input, shown, absent) => {
    const html = renderResultMarkdown(input)
    expect(html).toContain(shown)
    expect(html).not.toContain(absent)
  })

  it('links bare addresses, keeps single line breaks and renders lists and headings', () => {
    const html = renderResultMarkdown('## Plan\n\nsee https://example.com/x\nnext line\n\n- [ ] book room')
    expect(html).toContain('<h2>Plan</h2>')
    expect(html).toContain('<a href="https://example.com/x" target="_blank" rel="noopener noreferrer">')
    expect(html).toMatch(/https:\/\/example\.com\/x<\/a><br>\s*next line/)
    expect(html).toContain('book room')
  })
})
