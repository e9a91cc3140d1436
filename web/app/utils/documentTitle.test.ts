import { describe, expect, it } from 'vitest'
import { documentTitle } from './documentTitle'

const texts = { appName: 'Skivra AI', seoTitle: 'Skivra AI - Meeting assistant' }

describe('documentTitle', () => {
  it.each([
    ['localised page with a title', 'Home', true, 'Home - Skivra AI'],
    ['localised page without a title', undefined, true, 'Skivra AI - Meeting assistant'],
    ['localised page with a blank title', '  ', true, 'Skivra AI - Meeting assistant'],
    ['unlocalised page with a title', 'Authorize', false, 'Authorize'],
    ['unlocalised page without a title', null, false, 'Skivra AI'],
  ])('%s', (_name, title, localized, want) => {
    expect(documentTitle(title, localized, texts)).toBe(want)
  })
})
