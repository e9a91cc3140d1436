// Conversions of the audio the live recording handles: the desktop program's
// Base64 chunks of little-endian 16-bit samples, floats for listeners that
// want them, and the browser's float buffers resampled for the speech stream.

/** Decodes Base64 little-endian 16-bit PCM; an odd last byte is dropped. */
export function decodePcm16(base64: string): Int16Array<ArrayBuffer> {
  const binary = base64 ? atob(base64) : ''
  const samples = new Int16Array(binary.length >> 1)
  for (let i = 0; i < samples.length; i++) {
    const value = binary.charCodeAt(2 * i) | (binary.charCodeAt(2 * i + 1) << 8)
    samples[i] = value > 32767 ? value - 65536 : value
  }
  return samples
}

/** Samples as floats in −1 … 1 (−32768 maps to exactly −1). */
export function pcm16ToFloat(samples: Int16Array): Float32Array {
  const out = new Float32Array(samples.length)
  for (let i = 0; i < samples.length; i++) out[i] = Math.max(-1, Math.min(1, samples[i]! / 32768))
  return out
}

/** Floats to 16-bit: limited to −1 … 1, scaled asymmetrically so both ends fit, truncated toward zero. */
export function floatToPcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length)
  for (let i = 0; i < samples.length; i++) {
    const value = Math.max(-1, Math.min(1, Number.isNaN(samples[i]) ? 0 : samples[i]!))
    out[i] = Math.trunc(value < 0 ? value * 32768 : value * 32767)
  }
  return out
}

/** Linear-interpolation resampling; equal rates pass the input through unchanged. */
export function resample(samples: Float32Array, fromRate: number, toRate: number): Float32Array {
  if (fromRate === toRate || !(fromRate > 0) || !(toRate > 0)) return samples
  const ratio = fromRate / toRate
  const out = new Float32Array(Math.floor(samples.length / ratio))
  const last = samples.length - 1
  for (let k = 0; k < out.length; k++) {
    const position = k * ratio
    const index = Math.floor(position)
    const fraction = position - index
    const a = samples[Math.min(index, last)]!
    const b = samples[Math.min(index + 1, last)]!
    out[k] = a + (b - a) * fraction
  }
  return out
}
