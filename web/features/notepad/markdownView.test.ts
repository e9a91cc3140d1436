import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { resultNodes } from './markdownView'

const render = (markdown: string) => renderToString(h('div', resultNodes(markdown)))

describe('resultNodes', () => {
  it.each([
    ['raw HTML is text', '<img src=x onerror="alert(1)">', '&lt;img', '<img'],
    ['script in a paragraph is text', 'a <script>x()</script> b', '&lt;script&gt;', '<script'],
    ['a javascript link keeps only its label', '[click](javascript:alert(1))', 'click', 'href="javascript'],
    ['images are not loaded', '![chart](https://example.com/x.png)', 'chart', '<img'],
  ])('%s', async (_name, input, shown, absent) => {
    const html = await render(input)
    expect(html).toContain(shown)
    expect(html).not.toContain(absent)
  })

  it('links bare addresses, keeps single line breaks and renders lists, tasks and headings', async () => {
    const html = await render(
      '## Plan\n\nsee https://example.com/x\nnext **line**\n\n- [ ] book room\n- plain\n\n3. third',
    )
    expect(html).toContain('<h2>Plan</h2>')
    expect(html).toContain('<a href="https://example.com/x" target="_blank" rel="noopener noreferrer">')
    expect(html).toMatch(/https:\/\/example\.com\/x<\/a>.*<br>.*next .*<strong>line<\/strong>/s)
    expect(html).toMatch(/<li class="task"><input type="checkbox" disabled><span>book room<\/span><\/li>/)
    expect(html).toContain('<ol start="3">')
  })
})
