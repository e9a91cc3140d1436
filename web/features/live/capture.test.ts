import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetHostDetection } from '../../bridge/host'
import { FakeShell } from '../../bridge/testing'
import { MICROPHONE_DENIED_TEXT, UNSUPPORTED_BROWSER, levelOf, recorderFormat } from './browserCapture'
import { prepareCapture, RealtimeCaptureError } from './capture'
import { STALE_CAPTURE_PAUSE_MS } from './desktopCapture'

let uninstall: (() => void) | null = null

beforeEach(() => {
  vi.useFakeTimers()
  resetHostDetection()
})
afterEach(() => {
  uninstall?.()
  uninstall = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

/** A desktop program whose capture is running or not, and whose start may be refused once. */
function desktop(options: { running?: boolean; refuseStart?: string; statusFails?: boolean } = {}) {
  let refusal = options.refuseStart
  const times: Array<[string, number]> = []
  const shell = new FakeShell()
    .on('audioCaptureStatus', () => {
      times.push(['status', Date.now()])
      if (options.statusFails) throw 'status unavailable'
      return { running: Boolean(options.running) }
    })
    .on('stopAudioCapture', () => {
      times.push(['stop', Date.now()])
      return null
    })
    .on('startAudioCapture', () => {
      times.push(['start', Date.now()])
      if (refusal) {
        const text = refusal
        refusal = undefined
        throw text
      }
      return null
    })
    .on('setAudioSourceMuted', () => null)
  uninstall = shell.install()
  return { shell, times }
}

async function prepared(recoverStaleCapture: boolean) {
  const pending = prepareCapture({ recoverStaleCapture })
  await vi.advanceTimersByTimeAsync(STALE_CAPTURE_PAUSE_MS * 3)
  return pending
}

const chunk = (bytes: number[], system = 0.25, microphone = 0.5, sample_rate = 16000) => ({
  data: Buffer.from(bytes).toString('base64'),
  sample_rate,
  channels: 1,
  source: 'mixed',
  volume: 0.3,
  source_volumes: { system, microphone },
})

describe('desktop capture start', () => {
  it.each<[string, Parameters<typeof desktop>[0], boolean, string[]]>([
    ['idle program', {}, true, ['audioCaptureStatus', 'startAudioCapture']],
    [
      'stale capture is stopped first',
      { running: true },
      true,
      ['audioCaptureStatus', 'stopAudioCapture', 'startAudioCapture'],
    ],
    [
      'running capture of this page is left alone',
      { running: true },
      false,
      ['audioCaptureStatus', 'startAudioCapture'],
    ],
    ['a failing status counts as no answer', { statusFails: true }, true, ['audioCaptureStatus', 'startAudioCapture']],
    [
      'a refused start is retried once after a stop',
      { refuseStart: 'Audio capture already running' },
      true,
      ['audioCaptureStatus', 'startAudioCapture', 'stopAudioCapture', 'startAudioCapture'],
    ],
  ])('%s', async (_, program, recover, commands) => {
    const { shell } = desktop(program)
    const capture = await prepared(recover)
    expect(shell.commands()).toEqual(commands)
    expect(capture.mimeType).toBe('audio/wav')
    expect(capture.sources.map((s) => [s.source, s.label])).toEqual([
      ['system', '系统音频'],
      ['microphone', '麦克风'],
    ])
  })

  it('waits 150 ms between the stop of a stale capture and the start', async () => {
    const { times } = desktop({ running: true })
    await prepared(true)
    const stop = times.find(([name]) => name === 'stop')![1]
    const start = times.find(([name]) => name === 'start')![1]
    expect(start - stop).toBeGreaterThanOrEqual(STALE_CAPTURE_PAUSE_MS)
  })

  it.each([
    ['without recovery the refusal reaches the caller and no stop is sent', 'Audio capture already running', false],
    ['another refusal is passed on unchanged', 'Failed to open the microphone: busy', true],
  ])('%s', async (_, refusal, recover) => {
    const { shell } = desktop({ refuseStart: refusal })
    const pending = prepareCapture({ recoverStaleCapture: recover }).catch((error) => error)
    await vi.advanceTimersByTimeAsync(STALE_CAPTURE_PAUSE_MS * 3)
    expect(await pending).toBe(refusal)
    expect(shell.commands()).not.toContain('stopAudioCapture')
  })
})

describe('desktop capture chunks', () => {
  it('hands out samples, floats and both levels, records non-empty chunks and builds the WAV after stop', async () => {
    const { shell } = desktop()
    const capture = await prepared(true)
    const pcm: number[][] = []
    const floats: number[][] = []
    const levels: Array<[string, number]> = []
    capture.onPcm16!((samples) => pcm.push([...samples]))
    const stopFloats = capture.onPcm!((samples) => floats.push([...samples]))
    capture.onSourceVolume((source, level) => levels.push([source, level]))

    shell.fire('audioChunk', chunk([0xff, 0x7f, 0x00, 0x80, 0x01]))
    stopFloats()
    shell.fire('audioChunk', chunk([], 0, 0.75))
    shell.fire('audioChunk', chunk([0x02, 0x00], 0.1, 0.1, 8000))

    expect(pcm).toEqual([[32767, -32768], [], [2]])
    expect(floats).toEqual([[Math.fround(32767 / 32768), -1]])
    expect(levels).toEqual([
      ['system', 0.25],
      ['microphone', 0.5],
      ['system', 0],
      ['microphone', 0.75],
      ['system', 0.1],
      ['microphone', 0.1],
    ])

    await capture.stop()
    shell.fire('audioChunk', chunk([0x05, 0x00])) // after stop: ignored
    expect(pcm).toHaveLength(3)
    expect(shell.commands().at(-1)).toBe('stopAudioCapture')

    const wav = new DataView(await capture.buildRecordingBlob!()!.arrayBuffer())
    expect(wav.byteLength).toBe(44 + 6)
    expect(wav.getUint32(24, true)).toBe(8000)
    expect([wav.getInt16(44, true), wav.getInt16(46, true), wav.getInt16(48, true)]).toEqual([32767, -32768, 2])
    expect(capture.buildRecordingBlob!()).toBeNull()
  })

  it('mutes through the program and passes its refusal on', async () => {
    const { shell } = desktop()
    const capture = await prepared(true)
    await capture.setSourceMuted('system', true)
    expect(shell.calls.at(-1)).toEqual(['setAudioSourceMuted', { source: 'system', muted: true }])
    shell.on('setAudioSourceMuted', () => {
      throw 'Failed to mute: no such source'
    })
    await expect(capture.setSourceMuted('microphone', true)).rejects.toBe('Failed to mute: no such source')
  })

  it('stops the native capture again when its chunks cannot be listened to', async () => {
    const { shell } = desktop()
    const ipc = (globalThis as { __SKIVRA_IPC__?: { listen: unknown } }).__SKIVRA_IPC__!
    ipc.listen = async () => {
      throw 'event channel closed'
    }
    const pending = prepareCapture({ recoverStaleCapture: true }).catch((error) => error)
    await vi.advanceTimersByTimeAsync(STALE_CAPTURE_PAUSE_MS * 3)
    expect(await pending).toBe('event channel closed')
    expect(shell.commands()).toEqual(['audioCaptureStatus', 'startAudioCapture', 'stopAudioCapture'])
  })

  it('swallows a failing stop of the native capture', async () => {
    const { shell } = desktop()
    const capture = await prepared(true)
    shell.on('stopAudioCapture', () => {
      throw 'Failed to stop: gone'
    })
    await expect(capture.stop()).resolves.toBeUndefined()
  })
})

describe('browser capture', () => {
  it('is refused without a media recorder', async () => {
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: vi.fn() } })
    vi.stubGlobal('MediaRecorder', undefined)
    await expect(prepareCapture({ recoverStaleCapture: true })).rejects.toThrow(UNSUPPORTED_BROWSER)
  })

  it.each(['NotAllowedError', 'PermissionDeniedError'])(
    'a refused microphone (%s) gives the user message',
    async (name) => {
      const refusal = Object.assign(new Error('denied'), { name })
      vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: vi.fn().mockRejectedValue(refusal) } })
      vi.stubGlobal('MediaRecorder', vi.fn())
      const error = await prepareCapture({ recoverStaleCapture: true }).catch((e) => e)
      expect(error).toBeInstanceOf(RealtimeCaptureError)
      expect(error.name).toBe('RealtimeCaptureError')
      expect(error.message).toBe('Microphone permission denied')
      expect(error.userMessage).toBe(MICROPHONE_DENIED_TEXT)
    },
  )

  it('passes other microphone failures on', async () => {
    const busy = Object.assign(new Error('device busy'), { name: 'NotReadableError' })
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: vi.fn().mockRejectedValue(busy) } })
    vi.stubGlobal('MediaRecorder', vi.fn())
    await expect(prepareCapture({ recoverStaleCapture: true })).rejects.toBe(busy)
  })

  it.each([
    [[], 0],
    [[128, 128], 0],
    [[0, 255], 1],
    [[138, 118], Math.sqrt(((10 / 128) ** 2 + (10 / 128) ** 2) / 2) * 3.8],
  ])('level of %j is %f', (bytes, level) => {
    expect(levelOf(Uint8Array.from(bytes))).toBeCloseTo(level, 10)
  })

  it.each([
    [['audio/webm;codecs=opus', 'audio/mp4'], 'audio/webm;codecs=opus'],
    [['audio/ogg', 'audio/mp4'], 'audio/ogg'],
    [['audio/mp4'], 'audio/mp4'],
    [[], 'audio/webm'],
  ])('recorder format among %j is %s', (supported, format) => {
    expect(recorderFormat((type) => supported.includes(type))).toBe(format)
  })
})

describe('browser capture mixer', () => {
  function browser(byte = 192) {
    const track = { stop: vi.fn(), enabled: true }
    const destinationTrack = { stop: vi.fn() }
    const microphone = { getAudioTracks: () => [track], getTracks: () => [track] }
    const node = () => ({ connect: vi.fn(), disconnect: vi.fn() })
    const context = {
      gains: [] as Array<{ gain: { value: number } }>,
      analysers: [] as Array<{ fftSize: number; smoothingTimeConstant: number }>,
      closed: false,
    }
    class FakeContext {
      createMediaStreamDestination = () => ({ ...node(), stream: { getTracks: () => [destinationTrack] } })
      createMediaStreamSource = node
      createGain = () => {
        const gain = { ...node(), gain: { value: 1 } }
        context.gains.push(gain)
        return gain
      }
      createAnalyser = () => {
        const analyser = {
          ...node(),
          fftSize: 0,
          smoothingTimeConstant: 0,
          getByteTimeDomainData: (bytes: Uint8Array) => bytes.fill(byte),
        }
        context.analysers.push(analyser)
        return analyser
      }
      close = async () => {
        context.closed = true
      }
    }
    const getUserMedia = vi.fn(async () => microphone)
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } })
    vi.stubGlobal(
      'MediaRecorder',
      Object.assign(vi.fn(), { isTypeSupported: (type: string) => type === 'audio/ogg;codecs=opus' }),
    )
    vi.stubGlobal('AudioContext', FakeContext)
    return { track, destinationTrack, context, getUserMedia }
  }

  it('asks for a processed microphone, measures levels every 80 ms only while someone listens, mutes by gain and stops everything', async () => {
    const h = browser()
    const capture = await prepareCapture({ recoverStaleCapture: true })
    expect(h.getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    })
    expect(capture.sources.map((s) => [s.source, s.label])).toEqual([['microphone', 'Local microphone']])
    expect(capture.mimeType).toBe('audio/ogg;codecs=opus')
    expect(capture.buildRecordingBlob).toBeUndefined()
    expect(h.context.analysers).toEqual([expect.objectContaining({ fftSize: 512, smoothingTimeConstant: 0.82 })])

    const levels: Array<[string, number]> = []
    const unsubscribe = capture.onSourceVolume((source, level) => levels.push([source, level]))
    vi.advanceTimersByTime(80 * 3)
    expect(levels).toEqual(Array(3).fill(['microphone', 1])) // (192 − 128) / 128 × 3.8, capped
    unsubscribe()
    vi.advanceTimersByTime(80 * 3)
    expect(levels).toHaveLength(3)

    await capture.setSourceMuted('microphone', true)
    expect(h.context.gains[0]!.gain.value).toBe(0)
    await capture.setSourceMuted('system', true) // not a source of this capture: ignored
    await capture.setSourceMuted('microphone', false)
    expect(h.context.gains[0]!.gain.value).toBe(1)

    await capture.stop()
    expect(h.destinationTrack.stop).toHaveBeenCalled()
    expect(h.track.stop).toHaveBeenCalled()
    expect(h.context.closed).toBe(true)
  })
})
