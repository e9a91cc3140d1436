import { mountSuspended } from '@nuxt/test-utils/runtime'
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetHostDetection } from '~~/bridge/host'
import { FakeShell } from '~~/bridge/testing'
import ServerAddressCard from './ServerAddressCard.vue'

const byId = (id: string) => `[data-testid="${id}"]`

// The program's side: it normalises like the page and may fail to write.
let saved: string | null
let failWith: string | null
let shell: FakeShell
let uninstall: () => void

beforeEach(() => {
  saved = null
  failWith = null
  useToasts().clear()
  resetHostDetection()
  shell = new FakeShell()
    .on('savedServerUrl', () => saved)
    .on('saveServerUrl', (args) => {
      if (failWith) throw failWith
      const url = String(args.url ?? '').trim()
      saved = url ? new URL(url).origin : null
      return saved
    })
  uninstall = shell.install()
})
afterEach(() => {
  uninstall()
  resetHostDetection()
})

async function mountCard() {
  const wrapper = await mountSuspended(ServerAddressCard)
  const input = () =>
    wrapper.find<HTMLInputElement>(`${byId('server-address-input')} input, input${byId('server-address-input')}`)
  await vi.waitFor(() => expect(shell.commands()).toContain('savedServerUrl'))
  await flushPromises()
  const submit = async (text: string) => {
    await input().setValue(text)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
  }
  return { wrapper, input, submit }
}

const saves = () => shell.calls.filter(([command]) => command === 'saveServerUrl').map(([, args]) => args.url)

describe('desktop server address card', () => {
  it('hands a valid address to the program as its origin and says it applies at the next start', async () => {
    const { wrapper, input, submit } = await mountCard()
    expect(wrapper.text()).toContain('applies from the next start')
    expect(wrapper.find(byId('server-address-in-use')).text()).toContain('http://127.0.0.1:8787')
    await submit('  https://Team.Example:8443/ ')
    expect(saves()).toEqual(['https://team.example:8443'])
    expect(saved).toBe('https://team.example:8443')
    expect(input().element.value).toBe('https://team.example:8443')
    expect(useToasts().toasts.value.map((toast) => toast.title)).toContain(
      'Server address saved. Restart the app to use it.',
    )
    wrapper.unmount()
  })

  it.each([
    ['team.example', 'Enter a full address'],
    ['ftp://team.example', 'must start with http:// or https://'],
    ['https://me:pw@team.example', 'must not contain a user name or password'],
    ['https://team.example/api/v1', 'without a path, query or fragment'],
  ])('refuses %j with its message and asks the program for nothing', async (text, message) => {
    saved = 'https://kept.example'
    const { wrapper, submit } = await mountCard()
    await submit(text)
    expect(wrapper.text()).toContain(message)
    expect(saves()).toEqual([])
    expect(saved).toBe('https://kept.example')
    wrapper.unmount()
  })

  it('shows the saved address and forgets it on "Use default" or an empty save', async () => {
    saved = 'https://kept.example'
    const { wrapper, input, submit } = await mountCard()
    expect(input().element.value).toBe('https://kept.example')
    await wrapper.find(byId('server-address-reset')).trigger('click')
    await flushPromises()
    expect(saved).toBeNull()
    expect(input().element.value).toBe('')

    await submit('https://again.example')
    expect(saved).toBe('https://again.example')
    await submit('   ')
    expect(saves()).toEqual(['', 'https://again.example', ''])
    expect(saved).toBeNull()
    wrapper.unmount()
  })

  it('says why the program could not save and keeps what was typed', async () => {
    failWith = 'cannot save the server address: Permission denied'
    const { wrapper, input, submit } = await mountCard()
    await submit('https://team.example')
    expect(input().element.value).toBe('https://team.example')
    expect(useToasts().toasts.value.map((toast) => toast.title)).toContain(
      'The server address could not be saved: cannot save the server address: Permission denied',
    )
    wrapper.unmount()
  })
})
