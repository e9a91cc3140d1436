// Account settings in Chromium against a real skivra-server: the trial
// dialogs a new workspace gets after sign-in, the display name, the password
// (code from the local mailbox), the summary language and the AI features,
// each checked on the server afterwards; then the accessibility of the main
// pages, the way guests are sent to sign-in and back, and the mobile drawer.
// One "us" build serves every test.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { blockingViolations } from "./axe.mjs";
import {
  cleanup,
  launchBrowser,
  readyPath,
  serveRegionSites,
  signIn,
  startServer,
} from "./browser_env.mjs";

let server;
let site;
let context;

before(async () => {
  // New workspaces start a 14-day Business trial, so the dialogs have something to offer.
  server = await startServer({ args: ["--trial-days", "14"] });
  ({ us: site } = await serveRegionSites(server.url, ["us"]));
  context = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(cleanup);

/**
 * A page of the build with a session (none for a guest), optionally with the
 * trial dialogs already seen, in the given colour scheme of the system.
 */
async function open(
  path,
  session,
  { dialogsSeen = true, colorScheme = "light" } = {},
) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(
    ([token, ws, seen]) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      if (!token) return;
      localStorage.setItem("jwt-token", token);
      if (seen) {
        localStorage.setItem(`modal-seen:business-trial:${ws}`, "1");
        localStorage.setItem(`modal-seen:team-invite-trial:${ws}`, "1");
      }
    },
    [
      session?.token ?? null,
      session?.user.current_workspace.token ?? null,
      dialogsSeen,
    ],
  );
  await page.goto(`${site.url}${path}`);
  await readyPath(page);
  return { page, errors };
}

/** A call to the service as the signed-in user. */
async function api(session, method, path, body) {
  const response = await fetch(`${server.url}${path}`, {
    method,
    headers: {
      authorization: `Bearer ${session.token}`,
      "x-workspace-token": session.user.current_workspace.token,
      ...(body ? { "content-type": "application/json" } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  assert.equal(response.status, 200, `${method} ${path}`);
  return response.json();
}

const toast = (page, text) =>
  page.locator("[data-slot=title]:visible", { hasText: text }).waitFor();

describe("after sign-in", () => {
  it("a new workspace's owner gets the trial welcome, then the invitation, once", async () => {
    const session = await signIn(server.url, "trial-owner@example.test");
    assert.equal(session.user.subscription.source, "new_workspace_trial");
    const { page, errors } = await open("/home", session, {
      dialogsSeen: false,
    });
    const dialog = page.getByRole("dialog");
    await dialog
      .getByRole("heading", { name: "Try 14 days of Skivra Business, on us." })
      .waitFor();
    // Neither Escape nor a click outside ends it.
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole("button", { name: "Continue" }).click();
    await dialog.getByRole("heading", { name: "Team up for free" }).waitFor();
    const field = dialog.getByLabel("Teammate emails");
    await field.fill("ann@example.test bob@example.test");
    await field.press("Enter");
    assert.equal(await page.getByTestId("email-chip").count(), 2);
    await dialog.getByRole("button", { name: "Skip" }).click();
    await dialog.waitFor({ state: "detached" });
    const workspace = session.user.current_workspace.token;
    assert.deepEqual(
      await page.evaluate(
        (ws) => [
          localStorage.getItem(`modal-seen:business-trial:${ws}`),
          localStorage.getItem(`modal-seen:team-invite-trial:${ws}`),
        ],
        workspace,
      ),
      ["1", "1"],
    );
    // The next load of the user finds both seen.
    await page.reload();
    await readyPath(page);
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("settings", () => {
  it("changes the display name", async () => {
    const session = await signIn(server.url, "name-change@example.test");
    const { page, errors } = await open("/settings/profile", session);
    const name = page.getByTestId("profile-name");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="profile-email"]')?.value,
    );
    assert.equal(
      await page.getByTestId("profile-email").inputValue(),
      "name-change@example.test",
    );
    assert.equal(
      await page.getByTestId("profile-name-save").isDisabled(),
      true,
    );
    await name.fill("Nora Change");
    await page.getByTestId("profile-name-save").click();
    await toast(page, "Name updated");
    const me = await api(session, "POST", "/api/auth/me");
    assert.equal(me.data.name, "Nora Change");
    // Saved and reloaded: nothing left to save.
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="profile-name-save"]')?.disabled,
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("sets a new password with the code from the mailbox", async () => {
    const email = "new-password@example.test";
    const session = await signIn(server.url, email);
    const { page, errors } = await open("/settings/profile", session);
    const send = page.getByTestId("password-send-code");
    await send.click();
    await toast(page, "Code sent, please check your email");
    assert.match(await send.innerText(), /^Resend \((60|59)s\)$/);
    const mail = await (
      await fetch(
        `${server.url}/dev/mailbox?email=${encodeURIComponent(email)}`,
      )
    ).json();
    await page.getByTestId("password-code").fill(mail.data.code);
    await page.getByTestId("password-new").fill("a new secret");
    await page.getByTestId("password-confirm").fill("a new secret");
    await page.getByTestId("password-save").click();
    await toast(page, "Password updated");
    assert.equal(await page.getByTestId("password-new").inputValue(), "");
    assert.equal(await send.innerText(), "Resend");
    const signedIn = await fetch(
      `${server.url}/api/auth/sign-in-with-password`,
      {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ email, password: "a new secret" }),
      },
    );
    assert.equal((await signedIn.json()).code, 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("saves the summary language and the AI features", async () => {
    const session = await signIn(server.url, "ai-settings@example.test");
    const { page, errors } = await open("/settings/preference", session);
    await page.getByTestId("summary-language").click();
    await page.getByRole("option", { name: "German" }).click();
    await toast(page, "Language updated");
    assert.equal(
      (await api(session, "POST", "/api/auth/me")).data.language,
      "de",
    );

    await page.getByTestId("ai-switch-outline").click();
    await page.getByTestId("insight-add").click();
    await page.getByTestId("insight-add").click();
    await page.getByTestId("insight-title").first().fill("Risks");
    await page
      .getByTestId("insight-definition")
      .first()
      .fill("Anything that may go wrong");
    await page.getByTestId("ai-custom-prompt").fill("Keep it short");
    await page.getByTestId("ai-save").click();
    await toast(page, "AI features settings saved");
    const saved = await api(session, "GET", "/api/template");
    assert.deepEqual(saved.data, {
      overview: { enabled: true },
      outline: { enabled: false },
      insight: {
        enabled: true,
        items: [
          { insight: "Risks", description: "Anything that may go wrong" },
        ],
        custom_prompt: "Keep it short",
      },
    });

    // A fresh load shows what was saved.
    await page.reload();
    await readyPath(page);
    await page.getByTestId("insight-title").first().waitFor();
    assert.equal(
      await page.getByTestId("ai-switch-outline").getAttribute("aria-checked"),
      "false",
    );
    assert.equal(await page.getByTestId("insight-title").count(), 1);
    assert.equal(
      await page.getByTestId("ai-custom-prompt").inputValue(),
      "Keep it short",
    );
    assert.match(
      await page.getByTestId("summary-language").innerText(),
      /German/,
    );
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("accessibility", () => {
  let session;
  before(async () => {
    session = await signIn(server.url, "axe@example.test");
  });

  // "/login" as a guest (a signed-in user is sent on), the others signed in.
  const PAGES = [
    ["/login", false],
    ["/home", true],
    ["/settings/profile", true],
    ["/settings/preference", true],
  ];

  for (const prefix of ["", "/de"]) {
    for (const colorScheme of ["light", "dark"]) {
      it(`has no serious or critical violations in ${prefix || "/en"}, ${colorScheme}`, async () => {
        const found = [];
        for (const [path, signedIn] of PAGES) {
          const { page, errors } = await open(
            `${prefix}${path}`,
            signedIn ? session : null,
            { colorScheme },
          );
          assert.equal(
            await page.evaluate(() => document.documentElement.className),
            colorScheme,
          );
          assert.equal(
            await page.evaluate(() => document.documentElement.lang),
            prefix ? "de" : "en",
          );
          assert.equal(await page.locator("main").count(), 1, path);
          // Settle transitions before the contrast rules look at colours.
          await page.waitForTimeout(300);
          found.push(
            ...(await blockingViolations(page)).map((v) => `${path}: ${v}`),
          );
          assert.deepEqual(errors, []);
          await page.close();
        }
        assert.deepEqual(found, []);
      });
    }
  }

  it("announces a toast as plain text", async () => {
    // A guest on the preference page used to end in a toast; a stale session shows one.
    const { page } = await open("/home", {
      token: "no-such-session",
      user: { current_workspace: { token: "none" } },
    });
    const announced = page.locator("[role=alert]", { hasText: "Notification" });
    await announced.first().waitFor({ state: "attached" });
    const text = await announced.first().textContent();
    assert.doesNotMatch(text, /[[\]"]/);
    assert.match(text, /^Notification\s+\S/);
    await page.close();
  });
});

describe("guests and sign-in", () => {
  it("sends a guest from a settings page to sign-in, with the way back", async () => {
    for (const path of ["/settings/profile", "/de/settings/preference"]) {
      const { page } = await open(path, null);
      await page.waitForURL((url) => url.pathname.endsWith("/login"));
      const url = new URL(page.url());
      assert.equal(
        url.pathname,
        path.startsWith("/de") ? "/de/login" : "/login",
      );
      assert.equal(url.searchParams.get("next"), path);
      await page.close();
    }
  });

  it("sends a signed-in user from the login page on to next, else /home", async () => {
    const session = await signIn(server.url, "already-in@example.test");
    for (const [path, target] of [
      ["/login", "/home"],
      ["/de/login?next=%2Fsettings%2Fprofile", "/de/settings/profile"],
      ["/login?next=https%3A%2F%2Fexample.test%2F", "/home"],
    ]) {
      const { page } = await open(path, session);
      await page.waitForURL((url) => url.pathname === target);
      await page.close();
    }
  });

  it("lets a guest change the interface language on the login page", async () => {
    const { page } = await open("/login", null);
    await page.getByTestId("language-menu").click();
    await page.getByRole("menuitemcheckbox", { name: "Deutsch" }).click();
    await page.waitForURL((url) => url.pathname === "/de/login");
    await page.getByRole("heading", { name: "Anmelden" }).waitFor();
    await page.close();
  });

  // The server answers an unknown meeting exactly as one the caller may not
  // see, so the page cannot tell them apart either: both get the no-access panel.
  it("shows the no-access panel for a meeting that does not exist", async () => {
    const session = await signIn(server.url, "no-meeting@example.test");
    const { page } = await open("/file/no-such-token", session);
    await page
      .getByTestId("no-access")
      .getByRole("heading", { name: "No access to this audio" })
      .waitFor();
    await page.close();
  });
});

describe("mobile drawer", () => {
  it("closes when the window widens past the large breakpoint, and clicks work again", async () => {
    const session = await signIn(server.url, "drawer@example.test");
    const { page, errors } = await open("/home", session);
    await page.setViewportSize({ width: 800, height: 800 });
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await page.getByRole("dialog").waitFor();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.waitForFunction(
      () => getComputedStyle(document.body).pointerEvents !== "none",
    );
    // A real click (not a forced one) reaches the page.
    await page
      .getByTestId("dashboard-nav")
      .getByRole("link", { name: "Chat" })
      .click({ timeout: 5000 });
    await page.waitForURL((url) => url.pathname === "/chat");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
