import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LiveSentence } from './sentences'
import { CLOSE_WAIT_MS, KEEP_ALIVE_MS, openLiveStream, SOCKET_ERROR, type StreamCallbacks } from './streamClient'
import { TOKEN_MISSING, type RealtimeSettings } from './streamSettings'
import { FakeSocket, fakeCapture } from './testing'

const settings: RealtimeSettings = {
  websocket_url: 'ws://127.0.0.1:8787/v1/listen',
  connections: [{ token: 'live-token', auth_type: 'token' }],
  language: 'en',
}

const results = (is_final: boolean, ...words: Array<[string, number, number, number]>) => ({
  type: 'Results',
  is_final,
  channel: {
    alternatives: [
      {
        transcript: '',
        words: words.map(([text, speaker, start, end]) => ({ word: text, punctuated_word: text, speaker, start, end })),
      },
    ],
  },
})

function harness() {
  const events: Array<[string, unknown]> = []
  const callbacks: StreamCallbacks = {
    onSentence: (list: LiveSentence[]) => events.push(['sentence', list.map((s) => `${s.speaker_id}:${s.text}`)]),
    onPartial: (list: LiveSentence[]) => events.push(['partial', list.map((s) => `${s.speaker_id}:${s.text}`)]),
    onAudioChunk: () => events.push(['piece', null]),
    onError: (error) => events.push(['error', (error as Error).message]),
    onClose: () => events.push(['close', null]),
  }
  const fake = fakeCapture()
  const stream = openLiveStream(settings, fake.capture, callbacks, { WebSocket: FakeSocket as never })
  return { events, fake, stream, socket: FakeSocket.last! }
}

beforeEach(() => {
  vi.useFakeTimers()
  FakeSocket.last = null
})
afterEach(() => vi.useRealTimers())

describe('the caption stream', () => {
  it('opens the address with the token subprotocols and sends each non-empty chunk as one binary message', () => {
    const { socket, fake } = harness()
    expect(socket.protocols).toEqual(['token', 'live-token'])
    expect(socket.binaryType).toBe('arraybuffer')
    fake.chunk([1, 2]) // not open yet: nothing is sent, nothing is subscribed
    expect(fake.listening()).toBe(0)
    socket.open()
    fake.chunk([3, -4])
    fake.chunk([])
    fake.chunk([5])
    expect(socket.binaries().map((b) => [...b])).toEqual([[3, -4], [5]])
  })

  it('turns Results into sentences and partials and ignores other messages', () => {
    const { socket, events } = harness()
    socket.open()
    socket.receive('not json')
    socket.receive({ type: 'Metadata' })
    socket.receive(results(true))
    socket.receive(results(false, ['Hello', 0, 0, 0.4]))
    socket.receive(results(true, ['Hello', 0, 0, 0.4], ['world.', 0, 0.5, 0.9], ['And', 1, 1, 1.2]))
    socket.receive(results(false, ['then', 1, 1.3, 1.5]))
    expect(events).toEqual([
      ['partial', ['1:Hello']],
      ['sentence', ['1:Hello world.']],
      ['partial', ['2:And']],
      ['partial', ['2:And then']],
    ])
  })

  it('keeps the stream alive every 10 seconds while open, muted or silent', () => {
    const { socket } = harness()
    vi.advanceTimersByTime(KEEP_ALIVE_MS * 2) // not open yet
    expect(socket.controls()).toEqual([])
    socket.open()
    vi.advanceTimersByTime(KEEP_ALIVE_MS * 3)
    expect(socket.controls()).toEqual(['KeepAlive', 'KeepAlive', 'KeepAlive'])
  })

  it('stops with Finalize then CloseStream, takes the last results, flushes the rest and closes once', async () => {
    const { socket, events, fake, stream } = harness()
    socket.open()
    socket.receive(results(true, ['Almost', 0, 0, 0.3]))
    const stopping = stream.stop()
    await vi.advanceTimersByTimeAsync(0)
    expect(socket.controls()).toEqual(['Finalize', 'CloseStream'])
    expect(fake.listening()).toBe(0) // the feed ended before the closing messages
    socket.receive(results(true, ['there', 0, 0.4, 0.6]))
    await vi.advanceTimersByTimeAsync(CLOSE_WAIT_MS)
    await stopping
    expect(events.slice(1)).toEqual([
      ['partial', ['1:Almost there']],
      ['sentence', ['1:Almost there']],
      ['partial', []],
      ['close', null],
    ])
    expect(socket.readyState).toBe(3)
    expect(fake.capture.stopped).toBe(1)
    vi.advanceTimersByTime(KEEP_ALIVE_MS)
    expect(socket.controls()).toEqual(['Finalize', 'CloseStream'])
    await stream.stop()
    expect(events.filter(([kind]) => kind === 'close')).toHaveLength(1)
  })

  it('stops waiting as soon as the service closes', async () => {
    const { socket, stream, events } = harness()
    socket.open()
    const stopping = stream.stop()
    await vi.advanceTimersByTimeAsync(0)
    socket.close()
    await vi.advanceTimersByTimeAsync(0)
    await stopping
    expect(events.at(-1)).toEqual(['close', null])
  })

  it('an unexpected close keeps what was heard, stops the capture and sends no closing messages', async () => {
    const { socket, events, fake } = harness()
    socket.open()
    socket.receive(results(true, ['Half', 2, 0, 0.3]))
    socket.onerror?.()
    socket.close()
    await vi.advanceTimersByTimeAsync(0)
    expect(socket.controls()).toEqual([])
    expect(events).toEqual([
      ['partial', ['3:Half']],
      ['error', SOCKET_ERROR],
      ['sentence', ['3:Half']],
      ['partial', []],
      ['close', null],
    ])
    expect(fake.capture.stopped).toBe(1)
  })

  it('without a token reports the failure and ends the capture', async () => {
    const events: string[] = []
    const fake = fakeCapture()
    openLiveStream(
      { ...settings, connections: [] },
      fake.capture,
      {
        onSentence: () => events.push('sentence'),
        onPartial: () => events.push('partial'),
        onAudioChunk: () => events.push('piece'),
        onError: (error) => events.push((error as Error).message),
        onClose: () => events.push('close'),
      },
      { WebSocket: FakeSocket as never },
    )
    await vi.advanceTimersByTimeAsync(0)
    expect(FakeSocket.last).toBeNull()
    expect(events).toEqual([TOKEN_MISSING, 'close'])
    expect(fake.capture.stopped).toBe(1)
  })
})

describe('the caption stream in a browser', () => {
  class FakeNode {
    connected: unknown[] = []
    connect(node: unknown) {
      this.connected.push(node)
    }
    disconnect() {
      this.connected = []
    }
  }
  class FakeProcessor extends FakeNode {
    onaudioprocess: ((event: { inputBuffer: { getChannelData(i: number): Float32Array } }) => void) | null = null
  }
  class FakeContext {
    static last: FakeContext
    sampleRate = 48000
    destination = new FakeNode()
    processor = new FakeProcessor()
    closed = false
    constructor() {
      FakeContext.last = this
    }
    createMediaStreamSource = () => new FakeNode()
    createScriptProcessor = () => this.processor
    createGain = () => Object.assign(new FakeNode(), { gain: { value: 1 } })
    close = async () => {
      this.closed = true
    }
  }
  class FakeRecorder extends EventTarget {
    static last: FakeRecorder
    state = 'inactive'
    ondataavailable: ((event: { data: Blob }) => void) | null = null
    slice = 0
    constructor(
      readonly stream: unknown,
      readonly options: { mimeType: string },
    ) {
      super()
      FakeRecorder.last = this
    }
    start(ms: number) {
      this.state = 'recording'
      this.slice = ms
    }
    stop() {
      this.state = 'inactive'
      // The last piece and the stop event come later, as in a browser.
      setTimeout(() => {
        this.ondataavailable?.({ data: new Blob([]) })
        this.ondataavailable?.({ data: new Blob(['last']) })
        this.dispatchEvent(new Event('stop'))
      }, 50)
    }
  }

  it('resamples the mixed stream to the target rate, records pieces and waits for the last one before Finalize', async () => {
    const fake = fakeCapture(['microphone'])
    const capture = {
      ...fake.capture,
      mixedStream: {} as MediaStream,
      mimeType: 'audio/webm',
      buildRecordingBlob: undefined,
    }
    const order: string[] = []
    const stream = openLiveStream(
      settings,
      capture,
      {
        onSentence: () => {},
        onPartial: () => {},
        onAudioChunk: (piece) => order.push(`piece ${piece.size}`),
        onError: () => {},
        onClose: () => order.push('close'),
      },
      { WebSocket: FakeSocket as never, AudioContext: FakeContext as never, MediaRecorder: FakeRecorder as never },
    )
    const socket = FakeSocket.last!
    socket.open()
    expect(FakeRecorder.last.slice).toBe(1000)
    expect(FakeRecorder.last.options.mimeType).toBe('audio/webm')
    const input = Float32Array.from({ length: 4096 }, (_, i) => (i % 3 === 0 ? 0.5 : 0))
    FakeContext.last.processor.onaudioprocess!({ inputBuffer: { getChannelData: () => input } })
    const [sent] = socket.binaries()
    expect(sent).toHaveLength(Math.floor(4096 / 3))
    expect([...sent!.slice(0, 3)]).toEqual([16383, 16383, 16383])

    const stopping = stream.stop()
    await vi.advanceTimersByTimeAsync(49)
    expect(socket.controls()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(socket.controls()).toEqual(['Finalize', 'CloseStream'])
    order.push('closing messages sent')
    await vi.advanceTimersByTimeAsync(CLOSE_WAIT_MS)
    await stopping
    expect(order).toEqual(['piece 4', 'closing messages sent', 'close'])
    expect(FakeContext.last.closed).toBe(true)
    expect(FakeContext.last.processor.onaudioprocess).toBeNull()
  })
})
