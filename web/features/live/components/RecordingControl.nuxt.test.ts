import { mountSuspended } from '@nuxt/test-utils/runtime'
import { describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { flushPromises } from '@vue/test-utils'
import RecordButton from './RecordButton.vue'
import RecordingControl from './RecordingControl.vue'

const byId = (id: string) => `[data-testid="${id}"]`

function liveView(over: Record<string, unknown> = {}) {
  const live = reactive({
    liveRecordedSeconds: 3725,
    liveLimits: { max_duration_seconds: 7200 } as { max_duration_seconds: number | null } | null,
    liveSourceVolumes: { microphone: 0.456, system: 0.8 },
    liveSourceMuted: { microphone: false, system: true },
    liveSourceAvailable: { microphone: true, system: false },
    liveRecordingError: null as string | null,
    finishing: false,
    setLiveSourceMuted: vi.fn(async () => {}),
    finishRecording: vi.fn(async () => {}),
    ...over,
  })
  return live
}

describe('the live recording control', () => {
  it('labels each source by its state, fills the level bars and shows the time over the limit', async () => {
    const live = liveView({ liveSourceAvailable: { microphone: true, system: true } })
    const wrapper = await mountSuspended(RecordingControl, { props: { live } })
    const microphone = wrapper.get(byId('live-mute-microphone'))
    const system = wrapper.get(byId('live-mute-system'))
    expect(microphone.attributes('aria-label')).toBe('Mute microphone')
    expect(microphone.attributes('aria-pressed')).toBe('false')
    expect(system.attributes('aria-label')).toBe('Unmute computer audio')
    expect(system.attributes('aria-pressed')).toBe('true')
    expect(wrapper.get(byId('live-level-microphone')).attributes('style')).toContain('height: 46%')
    expect(wrapper.get(byId('live-level-system')).attributes('style')).toContain('height: 0%')
    expect(wrapper.get(byId('live-elapsed')).text()).toContain('01:02:05')
    expect(wrapper.get(byId('live-limit')).text()).toContain('02:00:00')
    expect(wrapper.get(byId('live-stop')).text()).toBe('Stop recording')

    await microphone.trigger('click')
    expect(live.setLiveSourceMuted).toHaveBeenCalledWith('microphone', true)
    await system.trigger('click')
    expect(live.setLiveSourceMuted).toHaveBeenCalledWith('system', false)
    await wrapper.get(byId('live-stop')).trigger('click')
    expect(live.finishRecording).toHaveBeenCalledWith()
  })

  it('disables a source the capture does not have and says "No limit" without one', async () => {
    const live = liveView({ liveLimits: null })
    const wrapper = await mountSuspended(RecordingControl, { props: { live } })
    const system = wrapper.get(byId('live-mute-system'))
    expect(system.attributes('aria-label')).toBe('Computer audio unavailable')
    expect(system.attributes('disabled')).toBeDefined()
    expect(wrapper.get(byId('live-limit')).text()).toContain('No limit')
    expect(wrapper.find(byId('live-error')).exists()).toBe(false)
    live.liveRecordingError = 'Realtime transcription failed'
    await nextTick()
    expect(wrapper.get(byId('live-error')).attributes('role')).toBe('alert')
  })

  it('ends the recording by itself when the limit is reached, once', async () => {
    const live = liveView({ liveRecordedSeconds: 58, liveLimits: { max_duration_seconds: 60 } })
    await mountSuspended(RecordingControl, { props: { live } })
    expect(live.finishRecording).not.toHaveBeenCalled()
    live.liveRecordedSeconds = 60
    await nextTick()
    expect(live.finishRecording).toHaveBeenCalledWith('duration_exceeded')
    live.finishing = true
    live.liveRecordedSeconds = 61
    await nextTick()
    expect(live.finishRecording).toHaveBeenCalledTimes(1)
  })
})

describe('the Record button', () => {
  it('in a browser without microphone access says that the recording could not start', async () => {
    vi.stubGlobal('navigator', {})
    try {
      const wrapper = await mountSuspended(RecordButton)
      expect(wrapper.text()).toBe('Record')
      await wrapper.get(byId('record-button')).trigger('click')
      const toasts = useState<Array<{ title?: string; color?: string }>>('toasts')
      // The browser capture module loads on demand.
      await vi.waitFor(() =>
        expect(toasts.value.at(-1)).toMatchObject({ title: 'Failed to start realtime recording', color: 'error' }),
      )
      await flushPromises()
      expect(wrapper.get(byId('record-button')).attributes('disabled')).toBeUndefined()
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
