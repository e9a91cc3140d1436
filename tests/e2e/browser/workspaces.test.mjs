// Two accounts on one server share a teamspace, on the site skivra-server
// embeds: the owner invites from the dialog after sign-in and from the teams
// page, the teammate accepts through the mailbox link in a browser context
// of their own, sees the meeting filed in the teamspace's folder, and loses
// it the moment the owner removes them.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  cleanup,
  hydrated,
  launchBrowser,
  signIn,
  startServer,
} from "./browser_env.mjs";

const OWNER = "owner@example.test";
const TEAMMATE = "teammate@example.test";
const LATER = "later@example.test";
const byId = (id) => `[data-testid="${id}"]`;

let server;
let owner;
let teammate;
let ownerContext;
let teammateContext;

before(async () => {
  // New workspaces start a Business trial, which may invite teammates.
  server = await startServer({ args: ["--trial-days", "14"] });
  owner = await signIn(server.url, OWNER);
  teammate = await signIn(server.url, TEAMMATE);
  // Separate contexts: separate local storage, as two people on two machines.
  ownerContext = await launchBrowser({
    viewport: { width: 1280, height: 800 },
  });
  teammateContext = await launchBrowser({
    viewport: { width: 1280, height: 800 },
  });
  for (const [context, session, inviteSeen] of [
    [ownerContext, owner, false],
    [teammateContext, teammate, true],
  ]) {
    await context.addInitScript(
      ([token, ws, seen]) => {
        if (localStorage.getItem("jwt-token")) return;
        localStorage.setItem("jwt-token", token);
        localStorage.setItem(`modal-seen:business-trial:${ws}`, "1");
        if (seen)
          localStorage.setItem(`modal-seen:team-invite-trial:${ws}`, "1");
      },
      [session.token, session.user.current_workspace.token, inviteSeen],
    );
  }
});

after(cleanup);

/** A call to the service as `session`, acting in `workspace`. */
async function api(session, method, path, body, workspace) {
  const response = await fetch(`${server.url}${path}`, {
    method,
    headers: {
      authorization: `Bearer ${session.token}`,
      "x-workspace-token": workspace ?? session.user.current_workspace.token,
      ...(body ? { "content-type": "application/json" } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  assert.equal(response.status, 200, `${method} ${path}`);
  return response.json();
}

async function invitationLink(email) {
  const reply = await fetch(
    `${server.url}/dev/mailbox?email=${encodeURIComponent(email)}&purpose=invitation`,
  );
  if (reply.status !== 200) return null;
  return (await reply.json()).data.link;
}

const toast = (page, text) =>
  page.locator("[data-slot=title]:visible", { hasText: text }).waitFor();

async function open(context, path) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(`${server.url}${path}`);
  await hydrated(page);
  return { page, errors };
}

describe("a workspace shared by two accounts", () => {
  const workspace = () => owner.user.current_workspace.token;
  let teamspace;
  let meeting;

  it("the owner invites from the dialog after sign-in and from the teams page", async () => {
    const { page, errors } = await open(ownerContext, "/home");
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Team up for free" }).waitFor();
    const field = dialog.getByLabel("Teammate emails");
    await field.fill(TEAMMATE);
    await field.press("Enter");
    await dialog.getByRole("button", { name: "Invite" }).click();
    await toast(page, "Teammates invited");
    await dialog.waitFor({ state: "detached" });
    assert.match(await invitationLink(TEAMMATE), /\/invite\?token=[\w-]+$/);

    await page.goto(`${server.url}/settings/workspace/teams`);
    await page
      .locator(`${byId("workspace-member")}[data-email="${OWNER}"]`)
      .waitFor();
    await page.locator(byId("member-add")).click();
    const invite = page.getByRole("dialog");
    await invite.getByLabel("Teammate emails").fill(LATER);
    await invite.getByLabel("Teammate emails").press("Enter");
    await invite.locator(byId("invite-send")).click();
    await toast(page, "Teammates invited");
    assert.ok(
      await invitationLink(LATER),
      "the teams page mailed its invitation",
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the teammate accepts through the mailbox link and joins", async () => {
    const link = await invitationLink(TEAMMATE);
    const { page, errors } = await open(
      teammateContext,
      new URL(link).pathname + new URL(link).search,
    );
    await page.waitForURL(/\/home$/);
    await page.waitForFunction(
      (ws) => localStorage.getItem("current-workspace-token") === ws,
      workspace(),
    );
    // The same link does not work twice.
    const again = await api(
      teammate,
      "POST",
      "/api/workspaces/invitations/accept",
      {
        token: new URL(link).searchParams.get("token"),
      },
    );
    assert.equal(again.code, 1011);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the owner makes a teamspace, adds the teammate and files a meeting there", async () => {
    const { page, errors } = await open(
      ownerContext,
      "/settings/workspace/teamspaces",
    );
    await page.locator(byId("teamspace-create")).click();
    await page.locator(byId("teamspace-name")).fill("Deals");
    await page.locator(byId("teamspace-save")).click();
    const row = page.locator(byId("teamspace-row"), { hasText: "Deals" });
    await row.waitFor();
    teamspace = await row.getAttribute("data-token");

    await row.getByRole("link").click();
    await page.locator(byId("space-page")).waitFor();
    await page.locator(byId("space-members")).click();
    const popover = page.locator(byId("teamspace-members"));
    await popover.locator(byId("teamspace-member-pick")).click();
    await page
      .getByRole("option", { name: teammate.user.name || TEAMMATE })
      .click();
    await popover.locator(byId("teamspace-member-add")).click();
    await popover
      .locator(`${byId("teamspace-member")}[data-email="${TEAMMATE}"]`)
      .waitFor();

    const folder = await api(owner, "POST", "/api/folder/create", {
      folder_scope: "teamspace",
      teamspace_token: teamspace,
      name: "Pipeline",
    });
    assert.equal(folder.code, 0, JSON.stringify(folder));
    const started = await api(owner, "POST", "/api/live/session/start", {
      title: "Quarterly pipeline review",
    });
    assert.equal(started.code, 0, JSON.stringify(started));
    meeting = started.data.audio_token;
    const filed = await api(owner, "POST", "/api/folder/audio/add", {
      audio_token: meeting,
      folder_token: folder.data.folder.token,
    });
    assert.equal(filed.code, 0, JSON.stringify(filed));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the teammate sees the meeting in the teamspace", async () => {
    const { page, errors } = await open(
      teammateContext,
      `/space/teamspace/${teamspace}`,
    );
    const row = page.locator(`${byId("meeting-row")}[data-token="${meeting}"]`);
    await row.waitFor();
    assert.match(await row.textContent(), /Quarterly pipeline review/);
    const opened = await api(
      teammate,
      "GET",
      `/api/audio/single?token=${meeting}`,
      null,
      workspace(),
    );
    assert.equal(opened.code, 0, JSON.stringify(opened));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("removed from the teams page, the teammate loses the meeting at once", async () => {
    const { page, errors } = await open(
      ownerContext,
      "/settings/workspace/teams",
    );
    const member = page.locator(
      `${byId("workspace-member")}[data-email="${TEAMMATE}"]`,
    );
    await member.locator(byId("member-remove")).click();
    await member.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.close();

    // The teammate's session still works, but not in that workspace.
    const opened = await api(
      teammate,
      "GET",
      `/api/audio/single?token=${meeting}`,
      null,
      workspace(),
    );
    assert.equal(opened.code, 1003);
    const own = await api(
      teammate,
      "GET",
      `/api/audio/single?token=${meeting}`,
    );
    assert.equal(own.code, 2006);

    const again = await open(teammateContext, `/space/teamspace/${teamspace}`);
    await again.page.locator(byId("space-page")).waitFor();
    // The page falls back to the teammate's own workspace, where it is no teamspace.
    await again.page.waitForFunction(
      (ws) => localStorage.getItem("current-workspace-token") === ws,
      teammate.user.current_workspace.token,
    );
    await again.page.waitForTimeout(500);
    assert.equal(
      await again.page
        .locator(`${byId("meeting-row")}[data-token="${meeting}"]`)
        .count(),
      0,
    );
    await again.page.close();
  });
});
