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
          // Starting the Nuxt app for a file takes seconds on a busy machine.
          hookTimeout: 60_000,
          testTimeout: 30_000,
          environmentOptions: { nuxt: { domEnvironment: 'happy-dom' } },
        },
      }),
    ],
  },
})
