import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { createToastQueue, type Toast } from './toastQueue'

function setup() {
  const list = ref<Toast[]>([])
  const timers: Array<{ fn: () => void; ms: number }> = []
  const q = createToastQueue(list, {
    tick: () => Promise.resolve(),
    now: () => 1700000000000,
    random: () => 0.123456789,
    schedule: (fn, ms) => timers.push({ fn, ms }),
  })
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve()
  }
  const fire = () => timers.splice(0).forEach((t) => t.fn())
  return { list, q, timers, settle, fire }
}

describe('toast queue', () => {
  it('gives a toast without id the time and seven random base-36 characters', () => {
    const { q } = setup()
    expect(q.add({ title: 'x' }).id).toBe(`1700000000000-${(0.123456789).toString(36).slice(2, 9)}`)
    expect(String(q.add({ title: 'y' }).id)).toMatch(/^1700000000000-[0-9a-z]{7}$/)
  })

  it('merges the same id into one toast and counts duplicates, also within one tick', async () => {
    const { list, q, settle } = setup()
    q.add({ id: 'a', title: 'first' })
    q.add({ id: 'a', title: 'second' })
    await settle()
    expect(list.value).toEqual([{ id: 'a', title: 'second', open: true, _duplicate: 1 }])
    q.add({ id: 'a', title: 'third', color: 'error' })
    await settle()
    expect(list.value).toEqual([{ id: 'a', title: 'third', color: 'error', open: true, _duplicate: 2 }])
  })

  it('appends one toast per tick and keeps the last five', async () => {
    const { list, q, settle } = setup()
    for (let i = 1; i <= 6; i++) q.add({ id: i, title: `t${i}` })
    expect(list.value).toEqual([])
    await Promise.resolve()
    expect(list.value.length).toBeLessThanOrEqual(1)
    await settle()
    expect(list.value.map((t) => t.id)).toEqual([2, 3, 4, 5, 6])
  })

  it('removes after the closing animation unless updated meanwhile', async () => {
    const { list, q, timers, settle, fire } = setup()
    q.add({ id: 'a' })
    q.add({ id: 'b' })
    await settle()
    q.remove('a')
    expect(list.value.find((t) => t.id === 'a')?.open).toBe(false)
    expect(timers.map((t) => t.ms)).toEqual([200])
    fire()
    expect(list.value.map((t) => t.id)).toEqual(['b'])

    q.remove('b')
    await settle()
    q.update('b', { title: 'again', duration: 1000 })
    fire()
    expect(list.value).toEqual([{ id: 'b', title: 'again', duration: 1000, open: true, _updated: true }])
    await settle()
    expect(list.value[0]!._updated).toBeUndefined()
  })

  it('keeps a toast added again with its id during the closing animation', async () => {
    const { list, q, settle, fire } = setup()
    q.add({ id: 'a', title: 'first' })
    await settle()
    q.remove('a')
    q.add({ id: 'a', title: 'again' })
    fire()
    await settle()
    expect(list.value).toEqual([{ id: 'a', title: 'again', open: true, _duplicate: 1 }])
    // A later close still removes it.
    q.remove('a')
    fire()
    expect(list.value).toEqual([])
  })

  it('ignores removal while an update is settling, and an update of an unknown id', async () => {
    const { list, q, timers, settle } = setup()
    q.add({ id: 'a', duration: 5 })
    await settle()
    q.update('a', { description: 'd' })
    q.remove('a')
    expect(timers).toEqual([])
    expect(list.value[0]).toMatchObject({ id: 'a', description: 'd', duration: undefined, open: true })
    q.update('nope', { title: 'x' })
    expect(list.value).toHaveLength(1)
  })

  it('clears the list and the waiting queue', async () => {
    const { list, q, settle } = setup()
    q.add({ id: 1 })
    await settle()
    q.add({ id: 2 })
    q.clear()
    await settle()
    expect(list.value).toEqual([])
  })
})
