import { mountSuspended } from '@nuxt/test-utils/runtime'
import { describe, expect, it } from 'vitest'
import ErrorPage from './error.vue'

describe('error page', () => {
  it.each([
    [404, 'Page not found: /file/abc', 'Page not found'],
    [500, 'Database unavailable', 'Database unavailable'],
    [undefined, '', 'Something went wrong'],
  ])('status %s shows its message and a way back', async (statusCode, message, shown) => {
    const page = await mountSuspended(ErrorPage, { props: { error: { statusCode, message } as never } })
    expect(page.get('[data-testid="error-status"]').text()).toBe(String(statusCode ?? 500))
    expect(page.text()).toContain(shown)
    expect(page.get('a').attributes('href')).toBe('/')
  })
})
