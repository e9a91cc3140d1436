// @ts-check
import withNuxt from './.nuxt/eslint.config.mjs'

export default withNuxt(
  {
    ignores: ['.output/**', '.nuxt/**', 'dist/**'],
  },
  {
    // Layout is prettier's job.
    rules: { 'vue/html-self-closing': 'off' },
  },
)
