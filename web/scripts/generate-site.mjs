// Runs `npm run generate` unless the generated site already matches its inputs.
//
// Usage: node scripts/generate-site.mjs --inputs <file listing source paths> --stamp <file>
//
// The stamp holds a digest of every input file and of the NUXT_* environment
// (the build profile). Several CMake build trees share web/.output: the first
// one generates, the others find a matching stamp and only touch it. Callers
// hold a lock (flock) around this script so two trees never generate at once.
import { spawnSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { WEB, inputsDigest, readInputs } from './site-digest.mjs'

const SETUP_HINT = 'run scripts/setup (it installs the front-end packages with npm ci)'

function fail(message) {
  console.error(`generate-site: ${message}`)
  process.exit(1)
}

function option(name) {
  const at = process.argv.indexOf(name)
  if (at < 0 || !process.argv[at + 1]) fail(`missing ${name} <path>`)
  return process.argv[at + 1]
}

function checkPackages() {
  if (!existsSync(join(WEB, 'node_modules/nuxt/package.json')) || !existsSync(join(WEB, 'node_modules/.bin/nuxt'))) {
    fail(`web/node_modules is missing or incomplete: ${SETUP_HINT}`)
  }
  const lockHash = createHash('sha256')
    .update(readFileSync(join(WEB, 'package-lock.json')))
    .digest('hex')
  const setupStamp = join(WEB, 'node_modules/.setup-lock-hash')
  if (existsSync(setupStamp) && readFileSync(setupStamp, 'utf8').trim() !== lockHash) {
    fail(`web/node_modules does not match package-lock.json: ${SETUP_HINT}`)
  }
}

const stamp = option('--stamp')
const inputs = readInputs(option('--inputs'))
const digest = inputsDigest(inputs, process.env)

if (
  existsSync(stamp) &&
  readFileSync(stamp, 'utf8').trim() === digest &&
  existsSync(join(WEB, '.output/public/index.html'))
) {
  const now = new Date()
  utimesSync(stamp, now, now)
  console.log('generate-site: web/.output/public is up to date')
  process.exit(0)
}

checkPackages()
rmSync(stamp, { force: true })
const run = spawnSync('npm', ['run', 'generate'], { cwd: WEB, stdio: 'inherit' })
if (run.status !== 0) fail(`npm run generate failed (${run.status ?? run.signal})`)
writeFileSync(stamp, `${digest}\n`)
