// The digest that says whether a generated site still matches its inputs:
// every input file's path and bytes, and the NUXT_* environment (the build
// profile).
import { createHash } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import { dirname, relative } from 'node:path'
import { fileURLToPath } from 'node:url'

export const WEB = dirname(dirname(fileURLToPath(import.meta.url)))

/** The source paths listed one per line in `listFile` (written by CMake). */
export function readInputs(listFile) {
  return readFileSync(listFile, 'utf8').split('\n').filter(Boolean)
}

export function inputsDigest(files, env) {
  const hash = createHash('sha256')
  for (const file of [...new Set(files)].sort()) {
    hash.update(`${relative(WEB, file)}\0`)
    hash.update(existsSync(file) ? readFileSync(file) : '<missing>')
    hash.update('\0')
  }
  for (const key of Object.keys(env).sort()) {
    if (key.startsWith('NUXT_')) hash.update(`${key}=${env[key]}\0`)
  }
  return hash.digest('hex')
}
