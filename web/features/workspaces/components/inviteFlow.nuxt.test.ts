import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { useUserStore } from '~~/api/user'
import type { UserRecord } from '~~/api/userModel'
import InviteFlow from './InviteFlow.vue'

const body = () => document.body
const find = (testid: string) => body().querySelector<HTMLElement>(`[data-testid="${testid}"]`)
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

let original: SessionServices
let requests: Array<{ method: string; path: string; body: unknown }>
let reply: () => Promise<ApiReply<unknown>>

beforeEach(() => {
  original = sessionServices()
  requests = []
  reply = async () => ({ code: 0, msg: '', data: null })
  const api = {
    ...original.api,
    request: async (method: string, path: string, b: unknown) => {
      requests.push({ method, path, body: b })
      return reply()
    },
  } as unknown as ApiClient
  provideSessionServices({ ...original, api })
  useToasts().clear()
})

afterEach(() => {
  vi.restoreAllMocks()
  provideSessionServices(original)
  document.body.innerHTML = ''
})

async function openFlow(plan: string, status = 'active') {
  const user = useUserStore()
  user.user = { subscription: { plan_name: plan, status } } as UserRecord
  // A successful invitation reloads the user; that reload is not under test.
  vi.spyOn(user, 'initUser').mockResolvedValue(null)
  const flow = await mountSuspended(InviteFlow, { props: { open: false } })
  await flow.setProps({ open: true })
  await settle()
  return flow
}

async function send(addresses: string) {
  const input = find('email-chips-input') as HTMLInputElement
  input.value = addresses
  input.dispatchEvent(new Event('input', { bubbles: true }))
  await settle()
  find('invite-send')!.click()
  await settle()
}

const toastTitles = () => useToasts().toasts.value.map((t) => t.title)

describe('inviting teammates (region "us")', () => {
  it('a Pro workspace gets the upgrade prompt without any request', async () => {
    await openFlow('pro')
    expect(find('invite-upgrade')).not.toBeNull()
    expect(find('invite-form')).toBeNull()
    expect(requests).toEqual([])
  })

  it('a Business trial invites the typed addresses as members', async () => {
    const flow = await openFlow('business', 'trialing')
    await send('ann@example.test')
    expect(requests).toEqual([
      { method: 'POST', path: '/api/workspaces/members', body: { email: ['ann@example.test'], role: 'member' } },
    ])
    expect(toastTitles()).toContain('Teammates invited')
    expect(flow.emitted('invited')).toHaveLength(1)
    expect(find('invite-form')).toBeNull()
  })

  it('a 2020 reply opens the upgrade prompt instead of an error', async () => {
    reply = async () => ({ code: 2020, msg: 'plan', data: null })
    await openFlow('business')
    await send('ann@example.test')
    expect(find('invite-upgrade')).not.toBeNull()
    expect(toastTitles()).not.toContain('Failed to invite teammates')
  })

  it('another refusal shows the failure and keeps the dialog open', async () => {
    reply = async () => ({ code: 1008, msg: 'role', data: null })
    const flow = await openFlow('business')
    await send('ann@example.test')
    expect(toastTitles()).toContain('Failed to invite teammates')
    expect(find('invite-form')).not.toBeNull()
    expect(flow.emitted('invited')).toBeUndefined()
  })
})
