// @ts-check
import { readdirSync } from 'node:fs'
import withNuxt from './.nuxt/eslint.config.mjs'

// Feature folders: a feature imports api/, bridge/ and the shared UI of app/,
// never another feature; features meet through the hooks of api/hooks.ts.
const FEATURES = readdirSync(new URL('./features', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name)

const featureBoundaries = FEATURES.map((feature) => {
  const others = FEATURES.filter((name) => name !== feature).join('|')
  return {
    files: [`features/${feature}/**/*.{ts,vue}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `(^|/)features/(${others})(/|$)|^(\\.\\./)+(${others})(/|$)`,
              message: 'A feature does not import another feature: share through api/hooks.ts or app/.',
            },
          ],
        },
      ],
    },
  }
})

export default withNuxt(
  {
    ignores: ['.output/**', '.nuxt/**', 'dist/**'],
  },
  {
    // Layout is prettier's job.
    rules: { 'vue/html-self-closing': 'off' },
  },
  ...featureBoundaries,
)
