// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { MemoryStore } from '../../api/testing'
import { keepUpload, LOCAL_COPY_MAX_BYTES, readGuestList, type GuestFile } from './guest'

const when = new Date(2026, 4, 6, 7, 8, 9)

describe('keeping an upload', () => {
  it.each([
    [true, [{ token: 't1', filename: 'talk.mp3', created_at: '2026-05-06T07:08:09' }]],
    [false, []],
  ])('guest %s: the guest list gets %j and the file is kept as a data URL', async (guest, list) => {
    const store = new MemoryStore()
    const save = vi.fn(async (_file: GuestFile) => {})
    const file = new Blob(['RIFF'], { type: 'audio/wav' })
    expect(await keepUpload({ token: 't1', name: 'talk.mp3', file, guest }, store, save, when)).toBe(true)
    expect(readGuestList(store)).toEqual(list)
    expect(save).toHaveBeenCalledWith({
      token: 't1',
      name: 'talk.mp3',
      data: 'data:audio/wav;base64,UklGRg==',
      created_at: '2026-05-06T07:08:09',
    })
  })

  it('remembers a guest token of a file too large to copy, without reading the file', async () => {
    const store = new MemoryStore()
    const save = vi.fn(async (_file: GuestFile) => {})
    const huge = { size: LOCAL_COPY_MAX_BYTES + 1 } as Blob
    expect(await keepUpload({ token: 't2', name: 'long.mp4', file: huge, guest: true }, store, save, when)).toBe(false)
    expect(readGuestList(store).map((e) => e.token)).toEqual(['t2'])
    expect(save).not.toHaveBeenCalled()
  })
})
