import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, describe, expect, it } from 'vitest'
import type { IconData } from '../model'
import IconPicker from './IconPicker.vue'

const mounted: Array<{ unmount(): void }> = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
})

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0))
}

async function open(value: IconData) {
  const reported: IconData[] = []
  const view = await mountSuspended(IconPicker, {
    props: { modelValue: value, 'onUpdate:modelValue': (v: IconData) => reported.push(v) },
    attachTo: document.body,
  })
  mounted.push(view)
  await view.get('[data-testid="icon-picker-trigger"]').trigger('click')
  await settle()
  const find = (selector: string) => document.body.querySelector<HTMLElement>(selector)
  return { view, reported, find }
}

describe('icon picker', () => {
  it('reports a colour at once and marks the chosen one for screen readers', async () => {
    const { reported, find } = await open({ type: 'icon', icon: { color: 'blue', name: 'star' }, emoji: '' })
    expect(find('[data-testid="icon-color-blue"]')!.getAttribute('aria-checked')).toBe('true')
    find('[data-testid="icon-color-rose"]')!.click()
    expect(reported).toEqual([{ type: 'icon', icon: { color: 'rose', name: 'star' }, emoji: '' }])
  })

  it('a new skin tone re-picks the current emoji in that tone', async () => {
    const { reported, find } = await open({ type: 'emoji', icon: { color: 'neutral', name: 'folder' }, emoji: '👍🏻' })
    await settle()
    find('[data-testid="skin-tone-5"]')!.click()
    await settle()
    expect(reported.map((v) => v.emoji)).toEqual(['👍🏿'])
    find('[data-testid="skin-tone-0"]')!.click()
    await settle()
    expect(reported.at(-1)!.emoji).toBe('👍')
  })
})
