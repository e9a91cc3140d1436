import { describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'

const Dialog = defineComponent({ props: { text: String, tone: String }, setup: (p) => () => h('div', `${p.text}`) })

describe('overlay manager', () => {
  it('opens with props merged over the created ones and resolves with the close result', async () => {
    const overlays = useOverlay()
    const handle = overlays.create(Dialog, { props: { text: 'a', tone: 'calm' } })
    expect(overlays.isOpen(handle.id)).toBe(false)
    const result = handle.open({ text: 'b' })
    const state = overlays.overlays.find((o) => o.id === handle.id)!
    expect(state.props).toEqual({ text: 'b', tone: 'calm' })
    expect(overlays.isOpen(handle.id)).toBe(true)
    handle.patch({ tone: 'loud' })
    expect(state.props).toEqual({ text: 'b', tone: 'loud' })
    handle.close('confirmed')
    await expect(result).resolves.toBe('confirmed')
    // A later open starts again from the props given at creation.
    void handle.open()
    expect(state.props).toEqual({ text: 'a', tone: 'calm' })
    overlays.closeAll()
    expect(overlays.isOpen(handle.id)).toBe(false)
  })

  it('drops an overlay made with destroyOnClose when unmounted; its id is then unknown', () => {
    const overlays = useOverlay()
    const handle = overlays.create(Dialog, { defaultOpen: true, destroyOnClose: true })
    expect(overlays.isOpen(handle.id)).toBe(true)
    handle.close()
    overlays.unmount(handle.id)
    expect(() => overlays.isOpen(handle.id)).toThrow('Overlay not found')
    expect(() => handle.open()).toThrow('Overlay not found')
  })

  it('shares one toast queue across callers', async () => {
    const a = useToasts()
    const b = useToasts()
    expect(a).toBe(b)
    a.add({ id: 'x', title: 'one' })
    b.add({ id: 'x', title: 'two' })
    await nextTick()
    await nextTick()
    expect(useState('toasts').value).toEqual([{ id: 'x', title: 'two', open: true, _duplicate: 1 }])
  })
})
