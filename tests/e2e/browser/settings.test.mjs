// Account settings in Chromium against a real skivra-server: the trial
// dialogs a new workspace gets after sign-in, the display name, the password
// (code from the local mailbox), the summary language and the AI features,
// each checked on the server afterwards. One "us" build serves every test.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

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

/** A page of the build with a session, optionally with the trial dialogs already seen. */
async function open(path, session, { dialogsSeen = true } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const workspace = session.user.current_workspace.token;
  await page.addInitScript(
    ([token, ws, seen]) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      localStorage.setItem("jwt-token", token);
      if (seen) {
        localStorage.setItem(`modal-seen:business-trial:${ws}`, "1");
        localStorage.setItem(`modal-seen:team-invite-trial:${ws}`, "1");
      }
    },
    [session.token, workspace, dialogsSeen],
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
