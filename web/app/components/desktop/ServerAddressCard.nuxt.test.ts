import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { STORAGE_KEYS } from '~~/api/storage'
import ServerAddressCard from './ServerAddressCard.vue'

const byId = (id: string) => `[data-testid="${id}"]`

async function mountCard() {
  const wrapper = await mountSuspended(ServerAddressCard)
  const submit = async (text: string) => {
    await wrapper.find(`${byId('server-address-input')} input, input${byId('server-address-input')}`).setValue(text)
    await wrapper.find('form').trigger('submit')
  }
  return { wrapper, submit }
}

beforeEach(() => {
  localStorage.clear()
  useToasts().clear()
})
afterEach(() => localStorage.clear())

describe('desktop server address card', () => {
  it('stores a valid address as its origin and says it applies at the next start', async () => {
    const { wrapper, submit } = await mountCard()
    expect(wrapper.text()).toContain('applies from the next start')
    expect(wrapper.find(byId('server-address-in-use')).text()).toContain('http://127.0.0.1:8787')
    await submit('  https://Team.Example:8443/ ')
    expect(localStorage.getItem(STORAGE_KEYS.serverAddress)).toBe('https://team.example:8443')
    wrapper.unmount()
  })

  it.each([
    ['team.example', 'Enter a full address'],
    ['ftp://team.example', 'must start with http:// or https://'],
    ['https://me:pw@team.example', 'must not contain a user name or password'],
    ['https://team.example/api/v1', 'without a path, query or fragment'],
  ])('refuses %j with its message and keeps the saved address', async (text, message) => {
    localStorage.setItem(STORAGE_KEYS.serverAddress, 'https://kept.example')
    const { wrapper, submit } = await mountCard()
    await submit(text)
    expect(wrapper.text()).toContain(message)
    expect(localStorage.getItem(STORAGE_KEYS.serverAddress)).toBe('https://kept.example')
    wrapper.unmount()
  })

  it('shows the saved address and forgets it on "Use default" or an empty save', async () => {
    localStorage.setItem(STORAGE_KEYS.serverAddress, 'https://kept.example')
    const { wrapper, submit } = await mountCard()
    const input = wrapper.find<HTMLInputElement>(
      `input${byId('server-address-input')}, ${byId('server-address-input')} input`,
    )
    expect(input.element.value).toBe('https://kept.example')
    await wrapper.find(byId('server-address-reset')).trigger('click')
    expect(localStorage.getItem(STORAGE_KEYS.serverAddress)).toBeNull()

    await submit('https://again.example')
    expect(localStorage.getItem(STORAGE_KEYS.serverAddress)).toBe('https://again.example')
    await submit('   ')
    expect(localStorage.getItem(STORAGE_KEYS.serverAddress)).toBeNull()
    wrapper.unmount()
  })
})
