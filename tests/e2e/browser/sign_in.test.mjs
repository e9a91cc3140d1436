// Sign-in in Chromium against a real skivra-server: the e-mail panel (code,
// password, wrong and expired codes, `next`) in a "cn" build and the Google
// popup in a "us" build, where the popup runs the server's stand-in identity
// script and consent page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  cleanup,
  launchBrowser,
  readyPath,
  serveRegionSites,
  signIn,
  sleep,
  startServer,
} from "./browser_env.mjs";

// Long enough for every other case to type its code, short enough to wait out.
const CODE_TTL_SECONDS = 15;

const byId = (id) => `[data-testid="${id}"]`;

let server;
let sites; // region -> static host of a build for that region
let context;

before(async () => {
  server = await startServer({
    args: ["--code-ttl", String(CODE_TTL_SECONDS)],
  });
  sites = await serveRegionSites(server.url);
  context = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(cleanup);

async function api(path, { body, token, method = "POST" } = {}) {
  const headers = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  const response = await fetch(`${server.url}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(response.status, 200, path);
  return response.json();
}

async function mailbox(email) {
  const response = await fetch(
    `${server.url}/dev/mailbox?email=${encodeURIComponent(email)}`,
  );
  return response.status === 200 ? (await response.json()).data : null;
}

/** The sign-in mail that arrives after `previous` (a mailbox entry or null). */
async function nextMail(email, previous) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const mail = await mailbox(email);
    const fresh =
      mail &&
      (!previous ||
        mail.code !== previous.code ||
        mail.sent_at !== previous.sent_at);
    if (fresh) return mail;
    if (Date.now() > deadline) throw new Error(`no new mail for ${email}`);
    await sleep(100);
  }
}

async function openLogin(site, query = "") {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // Each sign-in starts as a guest: the session an earlier test stored would
  // send the login page on to the start page. A static file of the same origin
  // gives access to its storage without running the app.
  await page.goto(`${site.url}/icons/round/small.svg`);
  await page.evaluate(() => localStorage.clear());
  await page.goto(`${site.url}/login${query}`);
  assert.equal(await readyPath(page), "/login");
  return { page, errors };
}

/** E-mail step: types the address and presses Next. */
async function submitEmail(page, email) {
  await page.locator(byId("email-input")).fill(email);
  await page.locator(byId("email-next")).click();
}

/** Types the six digits as a person would: focus moves on by itself. */
async function typeCode(page, code) {
  const boxes = page.locator(byId("code-box"));
  await boxes.first().waitFor();
  assert.equal(await boxes.count(), 6);
  await boxes.first().click();
  await page.keyboard.type(code, { delay: 30 });
}

/** Waits until the six boxes are there and empty. */
async function boxesEmptied(page) {
  await page.waitForFunction((selector) => {
    const boxes = [...document.querySelectorAll(selector)];
    return boxes.length === 6 && boxes.every((box) => !box.value);
  }, byId("code-box"));
}

function wrongCode(code) {
  return code
    .split("")
    .map((d) => String((Number(d) + 1) % 10))
    .join("");
}

/** Ends on `path` with a stored session the service accepts for `email`. */
async function assertSignedIn(page, email, path = "/home", query = {}) {
  await page.waitForURL((url) => url.pathname === path, { timeout: 15000 });
  const url = new URL(page.url());
  for (const [key, value] of Object.entries(query)) {
    assert.equal(url.searchParams.get(key), value, key);
  }
  const token = await page.evaluate(() => localStorage.getItem("jwt-token"));
  assert.ok(token, "a session token is stored");
  const me = await api("/api/auth/me", { token });
  assert.equal(me.code, 0);
  assert.equal(me.data.email, email);
}

describe("e-mail sign-in (cn)", () => {
  it("signs in with the mailed code and ignores a next of another site", async () => {
    const email = "code.one@example.test";
    const { page, errors } = await openLogin(
      sites.cn,
      `?next=${encodeURIComponent("https://evil.example/settings/profile")}`,
    );
    assert.equal(await page.locator(byId("google-signin")).count(), 0);
    await submitEmail(page, email);
    const mail = await nextMail(email, null);
    assert.equal(mail.purpose, "sign_in");
    await page.locator(byId("email-back")).waitFor();
    await typeCode(page, mail.code);
    await assertSignedIn(page, email);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("signs in with a password, after a wrong one empties the field, and goes to next", async () => {
    const email = "pass.word@example.test";
    const password = "correct horse 42";
    // The password is set through the API: sign in with a code, then a reset code.
    const { token } = await signIn(server.url, email);
    const signInMail = await mailbox(email);
    assert.equal(
      (await api("/api/auth/get-reset-password-code", { token })).code,
      0,
    );
    const reset = await nextMail(email, signInMail);
    assert.equal(reset.purpose, "reset_password");
    assert.equal(
      (
        await api("/api/auth/password", {
          token,
          method: "PUT",
          body: { code: reset.code, new_password: password },
        })
      ).code,
      0,
    );

    const { page, errors } = await openLogin(
      sites.cn,
      `?next=${encodeURIComponent("/settings/profile?tab=security")}`,
    );
    await submitEmail(page, email);
    const field = page.locator(byId("password-input"));
    await field.waitFor();
    assert.equal(await page.locator(byId("code-box")).count(), 0);
    // Going to the password step sends no code.
    assert.deepEqual(await mailbox(email), reset);

    await field.fill("not the password");
    await page.locator(byId("password-submit")).click();
    await page.getByText("Invalid email or password").first().waitFor();
    assert.equal(await field.inputValue(), "");

    await field.fill(password);
    await field.press("Enter");
    await assertSignedIn(page, email, "/settings/profile", {
      tab: "security",
    });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a wrong code shows its message and empties the boxes; the right one then signs in", async () => {
    const email = "wrong.code@example.test";
    const { page, errors } = await openLogin(sites.cn);
    await submitEmail(page, email);
    const mail = await nextMail(email, null);
    await typeCode(page, wrongCode(mail.code));
    await page.getByText("Invalid verification code").first().waitFor();
    await boxesEmptied(page);
    assert.notEqual(new URL(page.url()).pathname, "/home");

    await typeCode(page, mail.code);
    await assertSignedIn(page, email);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("an expired code shows its message; a new code after Back signs in", async () => {
    const email = "late.code@example.test";
    const { page, errors } = await openLogin(sites.cn);
    await submitEmail(page, email);
    const stale = await nextMail(email, null);
    await page.locator(byId("code-box")).first().waitFor();
    await sleep((CODE_TTL_SECONDS + 1) * 1000);
    await typeCode(page, stale.code);
    await page
      .getByText("Code expired, please request a new one")
      .first()
      .waitFor();
    await boxesEmptied(page);

    // Back to the e-mail step; Next sends a fresh code.
    await page.locator(byId("email-back")).click();
    await submitEmail(page, email);
    const fresh = await nextMail(email, stale);
    await typeCode(page, fresh.code);
    await assertSignedIn(page, email);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("Google sign-in in the browser (us)", () => {
  /** Presses the button and returns the consent popup. */
  async function openPopup(page) {
    const popup = page.waitForEvent("popup");
    await page.locator(byId("google-signin")).click();
    const consent = await popup;
    await consent.waitForLoadState();
    return consent;
  }

  it("a closed popup ends quietly, a denied one shows the error, an approved one signs in", async () => {
    const email = "google.user@example.test";
    const { page, errors } = await openLogin(
      sites.us,
      `?next=${encodeURIComponent("/chat")}`,
    );
    assert.equal(await page.locator(byId("email-input")).count(), 0);

    const closed = await openPopup(page);
    const consentUrl = new URL(closed.url());
    assert.equal(consentUrl.origin, server.url);
    assert.equal(consentUrl.pathname, "/o/oauth2/v2/auth");
    assert.equal(consentUrl.searchParams.get("redirect_uri"), sites.us.url);
    await closed.close();
    await page.locator(byId("google-signin")).waitFor();
    assert.ok(await page.locator(byId("google-signin")).isEnabled());
    assert.equal(await page.locator(byId("google-error")).count(), 0);

    const denied = await openPopup(page);
    const deniedClosing = denied.waitForEvent("close");
    await denied.locator("#deny").click();
    await deniedClosing;
    await page.locator(byId("google-error")).waitFor();
    assert.match(
      await page.locator(byId("google-error")).innerText(),
      /Sign in failed, please try again/,
    );

    const approved = await openPopup(page);
    await approved.locator("#account-form #email").fill(email);
    const approvedClosing = approved.waitForEvent("close");
    await approved.locator("#approve").click();
    await approvedClosing;
    await assertSignedIn(page, email, "/chat");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the server's stand-in identity script", () => {
  // Loads the script into a page of the site and starts a code client whose
  // results collect in window.__results.
  async function codeClientPage(config) {
    const page = await context.newPage();
    await page.goto(`${sites.us.url}/`);
    await page.addScriptTag({ url: `${server.url}/gsi/client` });
    await page.evaluate((extra) => {
      window.__results = [];
      window.__client = window.google.accounts.oauth2.initCodeClient({
        client_id: "skivra-local",
        scope: "openid email profile",
        ux_mode: "popup",
        redirect_uri: window.location.origin,
        include_granted_scopes: false,
        callback: (reply) => window.__results.push({ callback: reply }),
        error_callback: (error) => window.__results.push({ error }),
        ...extra,
      });
    }, config);
    return page;
  }

  const results = (page, count = 1) =>
    page
      .waitForFunction((n) => window.__results.length >= n, count)
      .then(() => page.evaluate(() => window.__results));

  it("sends the request keys, a fresh state per request, and refuses an answer with another state", async () => {
    const page = await codeClientPage({
      include_granted_scopes: true,
      prompt: "consent",
      access_type: "offline",
    });
    const opened = page.waitForEvent("popup");
    await page.evaluate(() => window.__client.requestCode());
    const popup = await opened;
    await popup.waitForLoadState();
    const request = (url) => Object.fromEntries(new URL(url).searchParams);
    const first = request(popup.url());
    assert.equal(popup.url().split("?")[0], `${server.url}/o/oauth2/v2/auth`);
    assert.deepEqual(
      { ...first, state: undefined },
      {
        client_id: "skivra-local",
        response_type: "code",
        scope: "openid email profile",
        state: undefined,
        redirect_uri: sites.us.url,
        include_granted_scopes: "true",
        prompt: "consent",
        access_type: "offline",
      },
    );
    assert.match(first.state, /^[0-9a-f]{32}$/);

    // A second request takes over the same popup with a new state.
    await page.evaluate(() => window.__client.requestCode());
    await popup.waitForURL(
      (url) => url.searchParams.get("state") !== first.state,
    );
    const second = request(popup.url());
    assert.match(second.state, /^[0-9a-f]{32}$/);
    assert.notEqual(second.state, first.state);

    // An answer that did not come from this request.
    const closing = popup.waitForEvent("close");
    // The script closes the popup as soon as it can read it, maybe before "load".
    await popup
      .goto(`${sites.us.url}/?code=forged&state=${first.state}`)
      .catch(() => undefined);
    await closing;
    assert.deepEqual(await results(page), [
      { callback: { error: "state_mismatch" } },
    ]);
    await page.close();
  });

  it("reports a popup that cannot open and one the user closes", async () => {
    const page = await codeClientPage({});
    await page.evaluate(() => {
      const open = window.open;
      window.open = () => null;
      window.__client.requestCode();
      window.open = open;
    });
    const opened = page.waitForEvent("popup");
    await page.evaluate(() => window.__client.requestCode());
    await (await opened).close();
    const got = await results(page, 2);
    assert.deepEqual(
      got.map((r) => r.error?.type),
      ["popup_failed_to_open", "popup_closed"],
    );
    assert.equal(got.filter((r) => r.callback).length, 0);
    await page.close();
  });
});
