import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { UApp } from '#components'
import { ApiError, type ApiClient, type ApiReply } from '~~/api/client'
import { sessionHooks } from '~~/api/hooks'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { useUserStore } from '~~/api/user'
import type { Subscription, UserRecord } from '~~/api/userModel'
import BusinessTrialDialog from './BusinessTrialDialog.vue'
import TeamInviteTrialDialog from './TeamInviteTrialDialog.vue'

const DAY = 86400
const now = () => Math.floor(Date.now() / 1000)

function trial(over: Partial<Subscription> = {}): Subscription {
  return {
    source: 'new_workspace_trial',
    status: 'trialing',
    plan_name: 'business',
    period_start: now() - DAY,
    period_end: now() + 13 * DAY,
    trial_days: 14,
    ...over,
  }
}

// The dialogs render in a portal: look in the whole document.
const body = () => document.body
const find = (testid: string) => body().querySelector<HTMLElement>(`[data-testid="${testid}"]`)
const dialogTitle = () => body().querySelector('[role="dialog"] h2')?.textContent?.trim()
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

let original: SessionServices
let posts: Array<{ path: string; body: unknown }>
let postReply: () => Promise<ApiReply<unknown>>

beforeEach(() => {
  original = sessionServices()
  posts = []
  postReply = async () => ({ code: 0, msg: '', data: null })
  const api = {
    ...original.api,
    post: async (path: string, b: unknown) => {
      posts.push({ path, body: b })
      return postReply()
    },
  } as ApiClient
  provideSessionServices({ ...original, api })
  useToasts().clear()
})

afterEach(async () => {
  provideSessionServices(original)
  document.body.innerHTML = ''
})

const toastTitles = async () => {
  await settle()
  return useToasts().toasts.value.map((t) => [t.title, t.color])
}

describe('business trial dialog', () => {
  it.each<[string, Partial<Subscription>, string]>([
    ['trial_days', { trial_days: 14 }, 'Try 14 days of Skivra Business, on us.'],
    ['one day', { trial_days: 1 }, 'Try 1 day of Skivra Business, on us.'],
    [
      'fallback from the period',
      { trial_days: null, period_start: 0, period_end: 6 * DAY + 10 },
      'Try 7 days of Skivra Business, on us.',
    ],
  ])('heading from %s', async (_, over, heading) => {
    await mountSuspended(BusinessTrialDialog, { props: { subscription: trial(over) }, attrs: { open: true } })
    await settle()
    expect(dialogTitle()).toBe(heading)
    expect(find('business-trial-benefits')?.textContent).toContain('Unlimited meeting notes')
    expect(find('business-trial-benefits')?.textContent).toContain('Advanced AI thinking models')
    expect(find('business-trial-benefits')?.textContent).toContain("You won't be charged during or after the trial")
  })

  it.each(['continue', 'close'] as const)('"%s" ends it as closed; Escape does not', async (press) => {
    const dialog = await mountSuspended(BusinessTrialDialog, {
      props: { subscription: trial() },
      attrs: { open: true },
    })
    await settle()
    const content = body().querySelector<HTMLElement>('[role="dialog"]')!
    content.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    await settle()
    expect(dialog.emitted('close')).toBeUndefined()
    const button =
      press === 'continue'
        ? find('business-trial-continue')!
        : body().querySelector<HTMLElement>('[role="dialog"] button[aria-label="Close"]')!
    button.click()
    await settle()
    const answers = dialog.emitted('close')
    expect(answers).toEqual([['closed']])
    dialog.unmount()
    // Unmounting after an answer adds nothing.
    expect(answers).toEqual([['closed']])
  })

  it('taken away without an answer it ends as skipped', async () => {
    const dialog = await mountSuspended(BusinessTrialDialog, {
      props: { subscription: trial() },
      attrs: { open: true },
    })
    await settle()
    dialog.unmount()
    expect(dialog.emitted('close')).toEqual([['skipped']])
  })
})

async function openInvite() {
  const dialog = await mountSuspended(TeamInviteTrialDialog, { attrs: { open: true } })
  await settle()
  const input = find('email-chips-input') as HTMLInputElement
  const type = async (text: string) => {
    input.value = text
    input.dispatchEvent(new Event('input', { bubbles: true }))
    await settle()
  }
  const key = async (k: string) => {
    input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))
    await settle()
  }
  const paste = async (text: string) => {
    const event = new Event('paste', { bubbles: true, cancelable: true })
    Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } })
    input.dispatchEvent(event)
    await settle()
    return event.defaultPrevented
  }
  const chips = () => [...body().querySelectorAll('[data-testid="email-chip"]')].map((c) => c.textContent!.trim())
  const error = () => body().querySelector('[role="alert"]')?.textContent?.trim() ?? null
  const invite = find('team-invite-send') as HTMLButtonElement
  return { dialog, input, type, key, paste, chips, error, invite }
}

describe('team invite dialog', () => {
  it('shows its heading and text, and Invite stays off until an address is entered', async () => {
    const d = await openInvite()
    expect(dialogTitle()).toBe('Team up for free')
    expect(body().textContent).toContain('All teammates will get the free trial benefits')
    expect(d.input.getAttribute('placeholder')).toBe('Enter teammate emails')
    // The field has a label a screen reader announces.
    expect(body().querySelector(`label[for="${d.input.id}"]`)?.textContent).toBe('Teammate emails')
    expect(d.invite.disabled).toBe(true)
    await d.type('ann@example.com')
    expect(d.invite.disabled).toBe(false)
  })

  it('Enter, leaving the field and pasting make chips; chips can be removed', async () => {
    const d = await openInvite()
    await d.type('ann@example.com')
    await d.key('Enter')
    expect(d.chips()).toEqual(['ann@example.com'])
    expect(d.input.value).toBe('')
    await d.type('bob@example.com')
    d.input.dispatchEvent(new FocusEvent('blur'))
    await settle()
    expect(d.chips()).toEqual(['bob@example.com', 'ann@example.com'])
    expect(await d.paste('cy@example.com\n  dee@example.com\tANN@example.com')).toBe(true)
    expect(d.chips()).toEqual(['dee@example.com', 'cy@example.com', 'bob@example.com', 'ann@example.com'])
    body().querySelector<HTMLElement>('[aria-label="Remove bob@example.com"]')!.click()
    await settle()
    expect(d.chips()).toEqual(['dee@example.com', 'cy@example.com', 'ann@example.com'])
  })

  it('words that are not addresses stay in the field with a message', async () => {
    const d = await openInvite()
    await d.paste('ann@example.com nope')
    expect(d.chips()).toEqual(['ann@example.com'])
    expect(d.input.value).toBe('nope')
    expect(d.error()).toBe('Please enter a valid email address')
    expect(d.input.getAttribute('aria-invalid')).toBe('true')
    await d.type('nope also-bad bob@example.com')
    await d.key('Enter')
    expect(d.error()).toBe('Please enter valid email addresses')
    expect(d.chips()).toEqual(['bob@example.com', 'ann@example.com'])
    await d.type('')
    await d.key('Enter')
    expect(d.error()).toBeNull()
  })

  it('invites the listed addresses, including what is still typed, as members', async () => {
    const user = useUserStore()
    const reload = vi.spyOn(user, 'initUser').mockResolvedValue(null)
    const d = await openInvite()
    await d.type('ann@example.com')
    await d.key('Enter')
    await d.type('bob@example.com')
    d.invite.click()
    await settle()
    expect(posts).toEqual([
      { path: '/api/workspaces/members', body: { email: ['bob@example.com', 'ann@example.com'], role: 'member' } },
    ])
    expect(d.dialog.emitted('close')).toEqual([['closed']])
    expect(reload).toHaveBeenCalledWith(true)
    expect(await toastTitles()).toEqual([['Teammates invited', 'success']])
    reload.mockRestore()
  })

  it('a typed word that is not an address stops the invitation', async () => {
    const d = await openInvite()
    await d.type('ann@example.com')
    await d.key('Enter')
    await d.type('oops')
    d.invite.click()
    await settle()
    expect(posts).toEqual([])
    expect(d.error()).toBe('Please enter a valid email address')
    expect(d.dialog.emitted('close')).toBeUndefined()
  })

  it.each<[string, () => Promise<ApiReply<unknown>>]>([
    ['a refusal', async () => ({ code: 2020, msg: 'plan limit', data: null })],
    [
      'a transport failure',
      async () => {
        throw new ApiError('http status: 500', 500)
      },
    ],
  ])('%s shows the failure and keeps the dialog and its addresses', async (_, reply) => {
    postReply = reply
    const d = await openInvite()
    await d.type('ann@example.com')
    await d.key('Enter')
    d.invite.click()
    await settle()
    expect(d.dialog.emitted('close')).toBeUndefined()
    expect(d.chips()).toEqual(['ann@example.com'])
    expect(await toastTitles()).toEqual([['Failed to invite teammates', 'error']])
    expect(d.invite.disabled).toBe(false)
  })

  it('Skip ends it as closed without a request; unmounting without an answer skips it', async () => {
    const d = await openInvite()
    find('team-invite-skip')!.click()
    await settle()
    expect(d.dialog.emitted('close')).toEqual([['closed']])
    expect(posts).toEqual([])
    document.body.innerHTML = ''
    const e = await openInvite()
    e.dialog.unmount()
    expect(e.dialog.emitted('close')).toEqual([['skipped']])
  })
})

// The overlays render inside the kit's application root.
const Root = defineComponent({ setup: () => () => h(UApp, () => h('main')) })

describe('after a profile load', () => {
  const roots: Array<{ unmount(): void }> = []
  afterEach(() => {
    while (roots.length) roots.pop()!.unmount()
  })
  const mountRoot = async () => roots.push(await mountSuspended(Root))
  function signedIn(role: string, subscription: Subscription = trial()) {
    const user = useUserStore()
    const workspace = { token: 'ws-dialogs', name: 'Acme', role }
    const record: UserRecord = {
      token: 'u-dialogs',
      subscription,
      workspaces: [workspace],
      current_workspace: workspace,
    }
    user.user = record
    user.workspaces = [workspace]
    user.currentWorkspaceToken = 'ws-dialogs'
    return user
  }

  beforeEach(() => {
    localStorage.clear()
    useRuntimeConfig().public.region = 'us'
  })

  it('offers the trial, then the invitation to a manager, each once per workspace', async () => {
    signedIn('owner')
    await mountRoot()
    const run = sessionHooks.userLoaded.run(useUserStore().user)
    await settle()
    expect(dialogTitle()).toBe('Try 14 days of Skivra Business, on us.')
    // A second load while it runs joins it instead of opening another dialog.
    void sessionHooks.userLoaded.run(useUserStore().user)
    await settle()
    expect(body().querySelectorAll('[role="dialog"]')).toHaveLength(1)
    find('business-trial-continue')!.click()
    await vi.waitFor(() => expect(dialogTitle()).toBe('Team up for free'))
    expect(localStorage.getItem('modal-seen:business-trial:ws-dialogs')).toBe('1')
    find('team-invite-skip')!.click()
    await run
    expect(localStorage.getItem('modal-seen:team-invite-trial:ws-dialogs')).toBe('1')
    // Both seen: the next load shows nothing.
    await sessionHooks.userLoaded.run(useUserStore().user)
    await settle()
    expect(body().querySelector('[role="dialog"]')).toBeNull()
  })

  it('signing out skips the dialog on screen and remembers nothing', async () => {
    signedIn('member')
    await mountRoot()
    const run = sessionHooks.userLoaded.run(useUserStore().user)
    await settle()
    expect(dialogTitle()).toBe('Try 14 days of Skivra Business, on us.')
    // As the sign-out does it: the hook, then the user is gone.
    const out = sessionHooks.signingOut.run()
    useUserStore().user = null
    await out
    await run
    expect(localStorage.getItem('modal-seen:business-trial:ws-dialogs')).toBeNull()
  })

  it('shows nothing outside region "us"', async () => {
    signedIn('owner')
    useRuntimeConfig().public.region = 'cn'
    await mountRoot()
    await sessionHooks.userLoaded.run(useUserStore().user)
    await settle()
    expect(body().querySelector('[role="dialog"]')).toBeNull()
  })
})
