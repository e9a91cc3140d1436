import { describe, expect, it } from 'vitest'
import { needsSignIn } from './signInRequired'

const CODES = ['en', 'de', 'fr', 'es', 'it']

describe('needsSignIn', () => {
  it.each([
    ['/settings/profile', true],
    ['/settings/preference', true],
    ['/de/settings/preference', true],
    ['/it/settings/workspace/billing', true],
    ['/settings', true],
    ['/settings/desktop/general', false],
    ['/fr/settings/desktop/general', false],
    ['/settings/desktopx', true],
    ['/settingsx', false],
    ['/de/settingsx/profile', false],
    ['/home', false],
    ['/login', false],
    ['/de', false],
    ['/nl/settings/profile', false],
    ['/invite', true],
    ['/es/invite', true],
    ['/invites', false],
  ])('%s → %s', (path, expected) => {
    expect(needsSignIn(path, CODES)).toBe(expected)
  })
})
