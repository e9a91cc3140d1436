import { describe, expect, it } from 'vitest'
import { decodePcm16, floatToPcm16, pcm16ToFloat, resample } from './pcm'
import { WavAssembler, wavHeader } from './wav'

const base64 = (...bytes: number[]) => Buffer.from(bytes).toString('base64')

describe('decoding desktop chunks', () => {
  it.each([
    ['empty data', '', []],
    ['full scale both ways', base64(0xff, 0x7f, 0x00, 0x80), [32767, -32768]],
    ['minus one and one', base64(0xff, 0xff, 0x01, 0x00), [-1, 1]],
    ['an odd last byte is dropped', base64(0x10, 0x00, 0x20), [16]],
    ['a single byte gives no sample', base64(0x7f), []],
  ])('%s', (_, data, samples) => {
    expect([...decodePcm16(data)]).toEqual(samples)
  })

  it('converts to floats in -1 … 1 with -32768 at exactly -1', () => {
    expect([...pcm16ToFloat(Int16Array.from([32767, -32768, 0, 16384]))]).toEqual([
      Math.fround(32767 / 32768),
      -1,
      0,
      0.5,
    ])
  })
})

describe('floats to 16-bit for the stream', () => {
  it.each([
    [1, 32767],
    [-1, -32768],
    [2, 32767],
    [-3, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0.00001, 0],
    [Number.NaN, 0],
  ])('%s → %s', (input, output) => {
    expect(floatToPcm16(Float32Array.of(input))[0]).toBe(output)
  })
})

describe('resampling', () => {
  it('passes equal rates through untouched', () => {
    const input = Float32Array.of(0.1, 0.2)
    expect(resample(input, 16000, 16000)).toBe(input)
  })

  it('interpolates between neighbours and holds the last sample at the end', () => {
    // 48 kHz → 32 kHz: ratio 1.5, output positions 0, 1.5, 3, 4.5.
    const out = resample(Float32Array.of(0, 1, 2, 3, 4, 5, 6), 48000, 32000)
    expect([...out]).toEqual([0, 1.5, 3, 4.5])
    // The last position's neighbour lies beyond the input: the last sample stands in.
    expect([...resample(Float32Array.of(0, 2, 4), 20000, 16000)]).toEqual([0, 2.5])
  })

  it('halves the length from 32 kHz to 16 kHz', () => {
    expect(resample(new Float32Array(4096), 32000, 16000)).toHaveLength(2048)
  })
})

async function bytesOf(blob: Blob) {
  return new DataView(await blob.arrayBuffer())
}

describe('WAV assembly', () => {
  it.each([
    // samples, rate, channels, byte rate, frame bytes
    [16000, 16000, 1, 32000, 2],
    [441, 44100, 2, 176400, 4],
    [1, 8000, 1, 16000, 2],
  ])('%i samples at %i Hz, %i channel(s)', async (samples, rate, channels, byteRate, frame) => {
    const wav = new WavAssembler()
    wav.add(new Int16Array(samples), rate, channels)
    const blob = wav.build()!
    const view = await bytesOf(blob)
    const text = (offset: number) => String.fromCharCode(...new Uint8Array(view.buffer, offset, 4))
    expect(blob.type).toBe('audio/wav')
    expect(blob.size).toBe(44 + samples * 2)
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data'])
    expect(view.getUint32(4, true)).toBe(36 + samples * 2)
    expect(view.getUint32(16, true)).toBe(16)
    expect(view.getUint16(20, true)).toBe(1)
    expect(view.getUint16(22, true)).toBe(channels)
    expect(view.getUint32(24, true)).toBe(rate)
    expect(view.getUint32(28, true)).toBe(byteRate)
    expect(view.getUint16(32, true)).toBe(frame)
    expect(view.getUint16(34, true)).toBe(16)
    expect(view.getUint32(40, true)).toBe(samples * 2)
  })

  it('16000 samples at 16 kHz mono make the 32,044-byte file', async () => {
    const wav = new WavAssembler()
    for (let i = 0; i < 50; i++) wav.add(new Int16Array(320), 16000, 1)
    const view = await bytesOf(wav.build()!)
    expect(view.byteLength).toBe(32044)
    expect([
      view.getUint32(4, true),
      view.getUint32(28, true),
      view.getUint16(32, true),
      view.getUint32(40, true),
    ]).toEqual([32036, 32000, 2, 32000])
  })

  it('keeps the chunks in arrival order, little-endian, and takes the format of the latest non-empty chunk', async () => {
    const wav = new WavAssembler()
    wav.add(decodePcm16(base64(0x01, 0x00, 0xff, 0x7f)), 8000, 1)
    wav.add(new Int16Array(0), 44100, 2) // empty: neither kept nor changing the format
    wav.add(decodePcm16(base64(0x00, 0x80, 0x03)), 16000, 1)
    const view = await bytesOf(wav.build()!)
    expect(view.getUint32(24, true)).toBe(16000)
    expect(view.getUint32(40, true)).toBe(6)
    expect([view.getInt16(44, true), view.getInt16(46, true), view.getInt16(48, true)]).toEqual([1, 32767, -32768])
  })

  it('gives nothing before any sample and nothing on a second build', () => {
    const wav = new WavAssembler()
    expect(wav.build()).toBeNull()
    wav.add(new Int16Array(0), 16000, 1)
    expect(wav.build()).toBeNull()
    wav.add(new Int16Array(3), 16000, 1)
    expect(wav.build()).not.toBeNull()
    expect(wav.build()).toBeNull()
  })

  it('writes the data size as an unsigned number', () => {
    const view = new DataView(wavHeader(0xfffffff0, 16000, 1))
    expect(view.getUint32(40, true)).toBe(0xfffffff0)
  })
})
