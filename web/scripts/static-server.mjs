// A small static server for the generated site, answering like the desktop
// program: a file, else the route's .html page, else index.html (the
// client-only shell) for any other path.
import { createServer } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import { extname, join, normalize, sep } from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
}

const TEXT_TYPES = new Set([TYPES['.html'], TYPES['.js'], TYPES['.css'], TYPES['.json']])

async function isFile(path) {
  try {
    return (await stat(path)).isFile()
  } catch {
    return false
  }
}

/** The file that answers a URL path, following the desktop program's fallbacks. */
export async function resolveSitePath(root, urlPath) {
  let path
  try {
    path = decodeURIComponent(urlPath.split('?')[0].split('#')[0])
  } catch {
    return join(root, 'index.html')
  }
  const clean = normalize(path)
    .replace(/^([/\\])+/, '')
    .replace(/[/\\]+$/, '')
  const file = join(root, clean)
  if (clean.split(sep).includes('..') || !file.startsWith(root)) return join(root, 'index.html')
  if (clean && (await isFile(file))) return file
  if (clean && (await isFile(`${file}.html`))) return `${file}.html`
  return join(root, 'index.html')
}

/** `rewrite`, if given, edits every text file (HTML, scripts, styles, JSON) as it is served. */
export function startStaticServer(root, rewrite) {
  const server = createServer(async (req, res) => {
    try {
      const file = await resolveSitePath(root, req.url ?? '/')
      const type = TYPES[extname(file)] ?? 'application/octet-stream'
      const body = await readFile(file)
      res.writeHead(200, { 'content-type': type })
      res.end(rewrite && TEXT_TYPES.has(type) ? rewrite(body.toString('utf8')) : body)
    } catch (error) {
      res.writeHead(500, { 'content-type': 'text/plain' })
      res.end(String(error))
    }
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) })
    })
  })
}
