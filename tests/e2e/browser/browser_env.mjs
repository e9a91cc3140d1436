// What the browser end-to-end tests stand on: a real skivra-server on an
// ephemeral port with a temporary data directory, front-end builds generated
// for a profile that points at it, a static host for those builds (answering
// like the desktop program: file, route page, else the client-only shell),
// and Debian's Chromium through playwright-core.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const WEB_DIR = resolve(
  fileURLToPath(new URL("../../../web/", import.meta.url)),
);
const requireFromWeb = createRequire(join(WEB_DIR, "package.json"));
const { chromium } = requireFromWeb("playwright-core");

export const CHROMIUM = process.env.SKIVRA_CHROMIUM || "/usr/bin/chromium";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const cleanups = [];
export async function cleanup() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (error) {
      console.error("cleanup failed:", error);
    }
  }
}

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function serverBinary() {
  const binary = process.env.SKIVRA_SERVER;
  if (!binary || !existsSync(binary)) {
    throw new Error(
      `SKIVRA_SERVER must name the skivra-server binary (got ${binary})`,
    );
  }
  return binary;
}

/**
 * A data directory holding the demo meetings of `email`'s workspace, made by
 * `skivra-server seed`.
 */
export function seededData(email) {
  const data = tempDir("skivra-e2e-data-");
  const run = spawnSync(
    serverBinary(),
    ["seed", "--email", email, "--data", data],
    { encoding: "utf8" },
  );
  if (run.status !== 0) {
    throw new Error(`seed failed (${run.status}): ${run.stdout}${run.stderr}`);
  }
  return data;
}

/**
 * Starts skivra-server in local mode with any further `args`, on `data` (a
 * fresh directory by default); resolves once its port is known.
 */
export async function startServer({ args = [], data } = {}) {
  const binary = serverBinary();
  data ??= tempDir("skivra-e2e-data-");
  const portFile = join(data, "port");
  const child = spawn(
    binary,
    [
      "--local",
      "--listen",
      "127.0.0.1:0",
      "--data",
      data,
      "--port-file",
      portFile,
      ...args,
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  child.stdout.on("data", (c) => (output = (output + c).slice(-20000)));
  child.stderr.on("data", (c) => (output = (output + c).slice(-20000)));
  const exited = new Promise((r) => child.on("exit", r));
  cleanups.push(async () => {
    child.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
    if (child.exitCode === null) child.kill("SIGKILL");
  });
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null)
      throw new Error(`skivra-server ended: ${output}`);
    const port = existsSync(portFile)
      ? readFileSync(portFile, "utf8").trim()
      : "";
    if (port) return { url: `http://127.0.0.1:${port}`, output: () => output };
    if (Date.now() > deadline)
      throw new Error(`skivra-server did not start: ${output}`);
    await sleep(50);
  }
}

/**
 * The build profile of a region whose API, messages, analytics and identity
 * script all come from the server at `api`.
 */
export function siteProfile(api, region) {
  return {
    NUXT_PUBLIC_REGION: region,
    NUXT_PUBLIC_E2E: "true",
    NUXT_PUBLIC_API_BASE: api,
    NUXT_PUBLIC_I18N_BASE_URL: api,
    NUXT_PUBLIC_ANALYTICS_API_URL: `${api}/api/analytics`,
    NUXT_PUBLIC_SCRIPTS_GOOGLE_SIGN_IN_SRC: `${api}/gsi/client`,
  };
}

/**
 * The server address the shared region builds are generated with; never
 * reached, it is replaced by the address of a suite's own server as the
 * build is served.
 */
export const E2E_API_PLACEHOLDER = "http://skivra-e2e-api.invalid";

/** Generates the front end for a build profile into `dir` (web/.output stays untouched). */
export function generateSiteInto(profile, dir) {
  const run = spawnSync("npx", ["nuxt", "generate"], {
    cwd: WEB_DIR,
    env: { ...process.env, ...profile, SKIVRA_WEB_PROFILE_DIR: dir },
    encoding: "utf8",
    maxBuffer: 64 * 1024 * 1024,
  });
  if (run.status !== 0) {
    throw new Error(
      `nuxt generate failed (${run.status}): ${run.stdout.slice(-4000)}${run.stderr.slice(-4000)}`,
    );
  }
}

/**
 * Serves the shared build of each region (made by generate_sites.mjs into
 * SKIVRA_E2E_SITES) for the server at `api`: region -> host.
 */
export async function serveRegionSites(api, regions = ["us", "cn"]) {
  const builds = process.env.SKIVRA_E2E_SITES;
  const sites = {};
  for (const region of regions) {
    const root = builds ? join(builds, region, ".output/public") : "";
    if (!root || !existsSync(join(root, "index.html"))) {
      throw new Error(
        `no "${region}" build in SKIVRA_E2E_SITES (${builds}); run the suite through ctest, which makes it first`,
      );
    }
    sites[region] = await serveSite(root, (text) =>
      text.replaceAll(E2E_API_PLACEHOLDER, api),
    );
  }
  return sites;
}

/**
 * Serves a generated site the way the desktop program does; `rewrite`, if
 * given, edits each text file on its way out.
 */
export async function serveSite(root, rewrite) {
  const { startStaticServer } = await import(
    join(WEB_DIR, "scripts/static-server.mjs")
  );
  const server = await startStaticServer(
    root.endsWith("/") ? root : `${root}/`,
    rewrite,
  );
  cleanups.push(() => server.close());
  return server;
}

export async function launchBrowser(options = {}) {
  const profile = tempDir("skivra-e2e-chromium-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    ...options,
  });
  cleanups.push(() => context.close());
  return context;
}

/**
 * Waits until the page's prerendered markup has come alive: until then its
 * buttons look ready but do nothing when pressed.
 */
export async function hydrated(page, timeout = 15000) {
  await page.waitForFunction(
    () =>
      document.querySelector("#__nuxt")?.__vue_app__?.$nuxt?.isHydrating ===
      false,
    null,
    { timeout },
  );
}

/** Waits for the readiness marker of a page and returns the path it carries. */
export async function readyPath(page, timeout = 15000) {
  const handle = await page.waitForFunction(
    () => document.documentElement.getAttribute("data-e2e-ready-path"),
    null,
    { timeout },
  );
  return handle.jsonValue();
}

/**
 * A server holding `email`'s seeded demo meetings, `email` signed in, and a
 * browser (UTC, so day groups are computable; English; 1280x800) whose pages
 * start signed in as them.
 */
export async function seededSession(email) {
  const server = await startServer({ data: seededData(email) });
  const session = await signIn(server.url, email);
  const context = await launchBrowser({
    viewport: { width: 1280, height: 800 },
    timezoneId: "UTC",
    locale: "en-US",
  });
  await context.addInitScript(
    (token) => localStorage.setItem("jwt-token", token),
    session.token,
  );
  return { server, session, context };
}

/** Signs a fresh user in through the API (e-mail code from the local mailbox). */
export async function signIn(api, email) {
  const post = async (path, body) => {
    const response = await fetch(`${api}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    const reply = await response.json();
    if (response.status !== 200 || reply.code !== 0) {
      throw new Error(`${path}: ${response.status} ${JSON.stringify(reply)}`);
    }
    return reply.data;
  };
  await post("/api/auth/get-code", { email });
  const mail = await (
    await fetch(`${api}/dev/mailbox?email=${encodeURIComponent(email)}`)
  ).json();
  const data = await post("/api/auth/sign-in-with-code", {
    email,
    code: mail.data.code,
  });
  return { token: data.access_token, user: data.user };
}

/** The `data` of a GET of the API at `api` as the holder of `token`; throws on any failure. */
export async function apiData(api, token, path) {
  const response = await fetch(`${api}${path}`, {
    headers: { authorization: `Bearer ${token}` },
  });
  const reply = await response.json().catch(() => null);
  if (response.status !== 200 || reply?.code !== 0) {
    throw new Error(`${path}: ${response.status} ${JSON.stringify(reply)}`);
  }
  return reply.data;
}

/** Events the collector stored, optionally of one name. */
export async function collected(api, name) {
  const query = name ? `?name=${encodeURIComponent(name)}` : "";
  const reply = await (await fetch(`${api}/dev/analytics${query}`)).json();
  return reply.data.list;
}
