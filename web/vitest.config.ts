import { defineVitestProject } from '@nuxt/test-utils/config'
import { defineConfig } from 'vitest/config'

const SOURCES = '{app,bridge,api,recording,features,modules,scripts}/**'

// Plain units run in node (or happy-dom, per file); files named *.nuxt.test.ts
// run inside a Nuxt app (mountSuspended, i18n, Nuxt UI).
export default defineConfig({
  test: {
    projects: [
      {
        test: {
          name: 'unit',
          include: [`${SOURCES}/*.test.ts`],
          exclude: [`${SOURCES}/*.nuxt.test.ts`],
          environment: 'node',
        },
      },
      await defineVitestProject({
        test: {
          name: 'nuxt',
          include: [`${SOURCES}/*.nuxt.test.ts`],
          environment: 'nuxt',
          environmentOptions: { nuxt: { domEnvironment: 'happy-dom' } },
        },
      }),
    ],
  },
})
