// The site as skivra-server itself serves it (the embedded local build) on an
// ephemeral port: every address the front end uses follows the page's origin,
// so sign-in, the API and analytics reach this server and nothing else.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  cleanup,
  collected,
  launchBrowser,
  signIn,
  sleep,
  startServer,
} from "./browser_env.mjs";

const byId = (id) => `[data-testid="${id}"]`;

let server;
let context;

before(async () => {
  server = await startServer();
  context = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(cleanup);

/** Every http(s) address a page (and the popups it opens) asks for. */
function recordRequests(page) {
  const urls = [];
  const watch = (p) =>
    p.on("request", (request) => {
      const url = request.url();
      if (/^https?:/.test(url)) urls.push(url);
    });
  watch(page);
  page.on("popup", watch);
  return urls;
}

/** Waits until the application has hydrated (the embedded build has no readiness marker). */
async function hydrated(page) {
  await page.waitForFunction(() => {
    const root = document.querySelector("#__nuxt");
    return (
      root?.__vue_app__?.config.globalProperties.$nuxt?.isHydrating === false
    );
  });
}

function elsewhere(urls, origin) {
  return urls.filter((url) => new URL(url).origin !== origin);
}

async function me(token) {
  const response = await fetch(`${server.url}/api/auth/me`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}` },
  });
  assert.equal(response.status, 200);
  return response.json();
}

describe("the site served by skivra-server", () => {
  it("the site served on a random port signs in against itself", async () => {
    assert.notEqual(new URL(server.url).port, "8787");
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const urls = recordRequests(page);

    await page.goto(`${server.url}/login?next=${encodeURIComponent("/chat")}`);
    await hydrated(page);
    const popupOpened = page.waitForEvent("popup");
    await page.locator(byId("google-signin")).click();
    const consent = await popupOpened;
    await consent.waitForLoadState();
    const consentUrl = new URL(consent.url());
    assert.equal(consentUrl.origin, server.url);
    assert.equal(consentUrl.pathname, "/o/oauth2/v2/auth");
    assert.equal(consentUrl.searchParams.get("redirect_uri"), server.url);

    const email = "own.origin@example.test";
    await consent.locator("#account-form #email").fill(email);
    const closing = consent.waitForEvent("close");
    await consent.locator("#approve").click();
    await closing;
    await page.waitForURL((url) => url.pathname === "/chat", {
      timeout: 15000,
    });
    const token = await page.evaluate(() => localStorage.getItem("jwt-token"));
    assert.ok(token, "a session token is stored");
    assert.equal((await me(token)).data.email, email);

    // The identity script, the sign-in call and the profile load all went to
    // this server; analytics did too, and the collector has the events.
    const paths = urls.map((url) => new URL(url).pathname);
    for (const path of [
      "/gsi/client",
      "/api/auth/sign-in-with-google",
      "/api/auth/me",
    ]) {
      assert.ok(paths.includes(path), `${path} was requested`);
    }
    const deadline = Date.now() + 10000;
    while (!(await collected(server.url, "login")).length) {
      assert.ok(
        Date.now() < deadline,
        "the sign-in event reached the collector",
      );
      await sleep(200);
    }
    assert.deepEqual(elsewhere(urls, server.url), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("under another name of the same server the API follows that name", async () => {
    const { token, user } = await signIn(server.url, "other.name@example.test");
    const origin = server.url.replace("127.0.0.1", "localhost");
    const page = await context.newPage();
    const urls = recordRequests(page);
    await page.addInitScript(
      (t) => localStorage.setItem("jwt-token", t),
      token,
    );
    const profile = page.waitForResponse(
      (response) => new URL(response.url()).pathname === "/api/auth/me",
    );
    await page.goto(`${origin}/home`);
    const reply = await profile;
    assert.equal(new URL(reply.url()).origin, origin);
    assert.equal((await reply.json()).data.email, user.email);
    await hydrated(page);
    assert.deepEqual(elsewhere(urls, origin), []);
    await page.close();
  });
});
