// Desktop sign-in end to end: the real program under Xvfb with a window
// manager, skivra-server on 127.0.0.1:8787 (the embedded build's local
// profile and the shell's default authorization endpoint), and Chromium as the
// system browser. The desktop's http(s) handler is a recorder, so the address
// the program opens reaches the test, which opens it in Chromium; the
// skivra://auth-callback address the hand-off page ends on is given to a
// second program process, as the operating system would.
//
// One program serves every case. The full sign-in leaves it signed in, so it
// runs last; the others start and end on the login page.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";

import {
  cleanup as browserCleanup,
  launchBrowser,
  startServer,
} from "../browser/browser_env.mjs";
import {
  SKIVRA,
  invoke,
  launchAgain,
  mainWindowId,
  samePlace,
  startFirst,
  steadyGeometry,
  waitFor,
  wmState,
} from "../launch/launch_env.mjs";
import { recordingHandler } from "../services/services_env.mjs";

const API = "http://127.0.0.1:8787";
const CONSENT = `${API}/o/oauth2/v2/auth`;
const HANDOFF_PAGE = `${API}/desktop-authorize`;
const CALENDAR_SCOPE =
  "openid email profile https://www.googleapis.com/auth/calendar.calendarlist.readonly https://www.googleapis.com/auth/calendar.events.readonly";
const PANEL = { width: 324, height: 482 };
const IN_PROGRESS = "Google authorization is already in progress";

const base64url = (bytes) => Buffer.from(bytes).toString("base64url");

// The hand-off flow's `state`: Base64url JSON {desktop_state, code_challenge}.
function desktopState(consentUrl) {
  const state = new URL(consentUrl).searchParams.get("state");
  return JSON.parse(Buffer.from(state, "base64url").toString("utf8"));
}

describe(
  "desktop sign-in",
  {
    skip:
      (!SKIVRA && "SKIVRA_BINARY is not set") ||
      (!process.env.SKIVRA_SERVER && "SKIVRA_SERVER is not set"),
  },
  () => {
    let ctx;
    let handler;
    let browser;
    let windowId;
    let normal; // the window's geometry before any panel

    before(async () => {
      await startServer({ args: ["--listen", "127.0.0.1:8787"] });
      ctx = await startFirst({
        prepare: async (env, dir) => {
          handler = await recordingHandler(dir, ["http", "https"]);
          return { ...handler.env, LANG: "en_US.UTF-8", LANGUAGE: "en_US" };
        },
      });
      windowId = await mainWindowId(ctx.env);
      await atLogin();
      normal = await steadyGeometry(ctx.env, windowId);
      browser = await launchBrowser();
    });

    after(async () => {
      await ctx?.env.stop();
      await browserCleanup();
    });

    const pageAt = () => ctx.driver.execute("return location.pathname;");
    const present = (testId) =>
      ctx.driver.execute(
        "return !!document.querySelector(`[data-testid='${arguments[0]}']`);",
        [testId],
      );

    async function click(css) {
      const element = await waitFor(() => ctx.driver.findElement(css), {
        what: css,
      });
      await ctx.driver.click(element);
    }

    async function atLogin() {
      await waitFor(async () => (await pageAt()) === "/login", {
        what: "the login page",
      });
      await waitFor(() => present("google-signin"), {
        what: "the Google button",
      });
    }

    async function expectPanel() {
      await waitFor(() => present("oauth-panel"), { what: "the panel view" });
      await steadyGeometry(ctx.env, windowId, {
        check: (g) => g.width === PANEL.width && g.height === PANEL.height,
        what: "the panel's size",
      });
      assert.ok(
        (await wmState(ctx.env, windowId)).includes("_NET_WM_STATE_ABOVE"),
      );
    }

    async function expectRestored() {
      await waitFor(async () => !(await present("oauth-panel")), {
        what: "the panel view to go",
      });
      await steadyGeometry(ctx.env, windowId, {
        check: (g) => samePlace(g, normal),
        what: "the normal geometry",
      });
      assert.ok(
        !(await wmState(ctx.env, windowId)).includes("_NET_WM_STATE_ABOVE"),
      );
    }

    // The next address the program asks the desktop to open.
    async function nextOpened(seen) {
      const runs = await waitFor(
        async () => {
          const list = await handler.opened();
          return list.length > seen ? list : undefined;
        },
        { what: "the browser to be asked to open an address" },
      );
      assert.equal(runs.length, seen + 1, "one address per attempt");
      assert.equal(runs[seen].length, 1, "the address is the only argument");
      return runs[seen][0];
    }

    const openedCount = async () => (await handler.opened()).length;

    // Chromium on the consent page: an address typed in and approved.
    async function approveInBrowser(consentUrl, email) {
      const page = await browser.newPage();
      await page.goto(consentUrl);
      await page.fill("#account-form #email", email);
      await page.click("#approve");
      return page;
    }

    // The hand-off page once it is done: the skivra:// address it leads to
    // (Chromium cannot open that scheme; the link carries the same address).
    async function handoffLink(page) {
      await page.waitForURL((url) => url.href.startsWith(HANDOFF_PAGE));
      await page.locator("[data-testid='handoff-done']").waitFor();
      const link = await page.getAttribute(
        "[data-testid='handoff-open']",
        "href",
      );
      const url = new URL(link);
      assert.equal(`${url.protocol}//${url.host}`, "skivra://auth-callback");
      return { link, params: url.searchParams };
    }

    async function pressSignIn() {
      const seen = await openedCount();
      await click("[data-testid='google-signin']");
      return nextOpened(seen);
    }

    test("the panel's back button ends the attempt quietly; a new press starts a new one", async () => {
      const first = await pressSignIn();
      await expectPanel();
      const firstState = desktopState(first).desktop_state;

      await click("[data-testid='oauth-panel'] header button");
      await expectRestored();
      await atLogin();
      assert.equal(await present("google-error"), false);
      assert.deepEqual(
        await invoke(ctx.driver, "cancel_google_oauth_desktop"),
        { ok: true, value: false },
        "nothing is pending any more",
      );

      const second = await pressSignIn();
      await expectPanel();
      assert.notEqual(desktopState(second).desktop_state, firstState);
      await click("[data-testid='oauth-panel'] header button");
      await expectRestored();
      await atLogin();
      assert.equal(await present("google-error"), false);
    });

    test("a second authorization while one waits is refused, and the first one carries on", async () => {
      await pressSignIn();
      await expectPanel();
      const opened = await openedCount();
      const args = { clientId: "skivra-local", redirectUri: HANDOFF_PAGE };
      assert.deepEqual(
        await invoke(ctx.driver, "desktop_web_authorize", args),
        { ok: false, error: IN_PROGRESS },
      );
      assert.deepEqual(
        await invoke(ctx.driver, "google_oauth_desktop", {
          clientId: "skivra-local",
        }),
        { ok: false, error: IN_PROGRESS },
      );
      await expectPanel(); // still waiting
      assert.equal(
        await openedCount(),
        opened,
        "the refused calls opened nothing",
      );

      assert.deepEqual(
        await invoke(ctx.driver, "cancel_google_oauth_desktop"),
        { ok: true, value: true },
      );
      await expectRestored();
      await atLogin();
      assert.equal(await present("google-error"), false);
    });

    test("the loopback authorization: the browser shows the given page texts and the code works at the service", async () => {
      const copy = {
        successTitle: "Kalender verbunden",
        successHeading: "Fertig <b>& zurück</b>",
        successBody: "Dieses Fenster kann geschlossen werden.",
      };
      const seen = await openedCount();
      // Kept in the page: the command waits for the browser.
      const started = await ctx.driver.run(
        "window.__loopback = window.__SKIVRA_IPC__.invoke('google_oauth_desktop', args[0])" +
          ".then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));",
        {
          clientId: "skivra-local",
          scope: CALENDAR_SCOPE,
          accessType: "offline",
          prompt: "consent",
          includeGrantedScopes: true,
          copy,
        },
      );
      assert.equal(started.ok, true, JSON.stringify(started));
      const consent = new URL(await nextOpened(seen));
      assert.equal(`${consent.origin}${consent.pathname}`, CONSENT);
      const query = consent.searchParams;
      assert.equal(query.get("client_id"), "skivra-local");
      assert.equal(query.get("scope"), CALENDAR_SCOPE);
      assert.equal(query.get("code_challenge_method"), "S256");
      assert.equal(query.get("access_type"), "offline");
      assert.equal(query.get("prompt"), "consent");
      assert.equal(query.get("include_granted_scopes"), "true");
      const redirect = query.get("redirect_uri");
      assert.match(redirect, /^http:\/\/127\.0\.0\.1:\d+$/);

      const email = "calendar.user@example.com";
      const page = await approveInBrowser(consent.href, email);
      await page.waitForFunction(
        (title) => document.title === title,
        copy.successTitle,
      );
      assert.equal(new URL(page.url()).origin, redirect);
      assert.equal(await page.textContent("h2"), copy.successHeading);
      assert.equal(await page.textContent("p"), copy.successBody);
      await page.close();

      const outcome = await waitFor(
        async () => (await ctx.driver.run("return window.__loopback;")).value,
        { what: "the command's answer" },
      );
      assert.equal(outcome.ok, true, JSON.stringify(outcome));
      const result = outcome.value;
      assert.deepEqual(Object.keys(result), [
        "code",
        "code_verifier",
        "redirect_uri",
      ]);
      assert.equal(result.redirect_uri, redirect);
      assert.equal(
        base64url(createHash("sha256").update(result.code_verifier).digest()),
        query.get("code_challenge"),
        "the verifier belongs to the challenge sent",
      );

      const exchange = (body) =>
        fetch(`${API}/api/auth/sign-in-with-google`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify(body),
        }).then((r) => r.json());
      const body = {
        code: result.code,
        redirect_uri: result.redirect_uri,
        code_verifier: result.code_verifier,
        calendar: true,
      };
      const signed = await exchange(body);
      assert.equal(signed.code, 0, JSON.stringify(signed));
      assert.equal(signed.data.user.email, email);
      assert.ok(signed.data.access_token);
      assert.notEqual((await exchange(body)).code, 0, "the code is single use");

      // The slot is free again and the page never left the login.
      assert.deepEqual(
        await invoke(ctx.driver, "cancel_google_oauth_desktop"),
        { ok: true, value: false },
      );
      assert.equal(await pageAt(), "/login");
    });

    test("refused at the consent page: the app shows the failure and comes back from the panel", async () => {
      const consentUrl = await pressSignIn();
      await expectPanel();
      const page = await browser.newPage();
      await page.goto(consentUrl);
      await page.click("#deny");
      const { link, params } = await handoffLink(page);
      await page.close();
      assert.deepEqual(
        [...params.entries()],
        [
          ["state", desktopState(consentUrl).desktop_state],
          ["error", "access_denied"],
        ],
      );

      const second = await launchAgain(ctx, [link]);
      assert.equal(second.code, 0, second.output);
      const error = await waitFor(
        () => ctx.driver.findElement("[data-testid='google-error']"),
        { what: "the error text" },
      );
      assert.equal(
        await ctx.driver.elementText(error),
        "Sign in failed, please try again.",
      );
      await expectRestored();
      assert.equal(await pageAt(), "/login");
      assert.equal(await present("google-signin"), true);
    });

    test("full sign-in: consent in the browser, hand-off page, link to a second process, home signed in", async () => {
      const email = "desktop.user@example.com";
      const consentUrl = await pressSignIn();
      await expectPanel();

      const consent = new URL(consentUrl);
      assert.equal(`${consent.origin}${consent.pathname}`, CONSENT);
      assert.equal(consent.searchParams.get("client_id"), "skivra-local");
      assert.equal(consent.searchParams.get("redirect_uri"), HANDOFF_PAGE);
      assert.ok(
        consent.search.endsWith(
          "&access_type=offline&prompt=consent&include_granted_scopes=true",
        ),
        consent.search,
      );
      assert.equal(consent.searchParams.get("scope"), CALENDAR_SCOPE);
      assert.equal(consent.searchParams.get("code_challenge"), null);
      const { desktop_state: state, code_challenge: challenge } =
        desktopState(consentUrl);
      assert.match(state, /^[\w-]{22}$/);
      assert.match(challenge, /^[\w-]{43}$/);

      const page = await approveInBrowser(consentUrl, email);
      const { link, params } = await handoffLink(page);
      assert.deepEqual([...params.keys()], ["code", "state"]);
      assert.equal(params.get("state"), state);
      const browserToken = await page.evaluate(() =>
        localStorage.getItem("jwt-token"),
      );
      await page.close();

      // Still waiting for the app to be opened by the link.
      assert.equal(await pageAt(), "/login");
      assert.equal(await present("oauth-panel"), true);

      // A link for another authorization is dropped: had its code reached the
      // waiting sign-in, the exchange would fail. Hand-overs are handled in
      // order, so reaching home below shows that it changed nothing.
      const foreign = `skivra://auth-callback?code=forged&state=${"A".repeat(22)}`;
      for (const url of [foreign, link]) {
        const second = await launchAgain(ctx, [url]);
        assert.equal(second.code, 0, second.output);
      }

      await waitFor(async () => (await pageAt()) === "/home", {
        what: "the home page",
        timeout: 30000,
      });
      await expectRestored();
      const me = await ctx.driver.run(
        "const token = localStorage.getItem('jwt-token');" +
          "const r = await fetch(args[0], { method: 'POST', headers: " +
          "{ authorization: 'Bearer ' + token, 'content-type': 'application/json' }, body: '{}' });" +
          "return { token, status: r.status, reply: await r.json() };",
        `${API}/api/auth/me`,
      );
      assert.equal(me.ok, true, JSON.stringify(me));
      assert.equal(me.value.status, 200);
      assert.equal(me.value.reply.code, 0, JSON.stringify(me.value.reply));
      assert.equal(me.value.reply.data.email, email);
      assert.notEqual(
        me.value.token,
        browserToken,
        "the app has its own session",
      );
      assert.deepEqual(
        await invoke(ctx.driver, "cancel_google_oauth_desktop"),
        { ok: true, value: false },
      );
    });
  },
);
