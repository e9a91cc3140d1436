// Workspace chat in Chromium against skivra-server's embedded site on a
// seeded data folder, with no language model configured: a question asked
// on "/chat" and one asked in a meeting's file chat are answered by the
// local answerer with a tool line and quotes from the right meeting, and a
// reload keeps the conversation.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { cleanup, hydrated, seededSession } from "./browser_env.mjs";

const EMAIL = "me@example.test";
const QUESTION = "what did we decide about the budget?";
const DECISION = "keep the Q3 marketing budget flat";
const byId = (id) => `[data-testid="${id}"]`;

let server;
let context;
let session;
let planning;

before(async () => {
  ({ server, session, context } = await seededSession(EMAIL));
  const response = await fetch(
    `${server.url}/api/audio/home-feed?limit=20&offset=0`,
    { headers: { authorization: `Bearer ${session.token}` } },
  );
  const feed = (await response.json()).data.audios;
  planning = feed.find((item) => item.filename === "Q3 planning offsite");
  assert.ok(planning, "the seed has the planning meeting");
});

after(cleanup);

async function expectQuotingAnswer(page) {
  // The meeting page shows its chat in the main view and in the sidebar.
  const answer = page
    .locator(byId("chat-answer"))
    .filter({ hasText: DECISION })
    .first();
  await answer.waitFor({ timeout: 20_000 });
  const link = answer.locator(
    `a[href^="/file/${planning.token}?view=transcript"]`,
  );
  assert.ok((await link.count()) >= 1, "the quote links to its time");
  const tool = page.locator(byId("chat-tool-line")).first();
  assert.match(await tool.textContent(), /Read \d+ files?/);
  assert.equal(await tool.getAttribute("data-status"), "success");
}

describe("workspace chat on seeded meetings", () => {
  it("answers on /chat with a tool line and quotes, and a reload keeps it", async () => {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${server.url}/chat`);
    // "/chat" is prerendered: its input is there before it works.
    await hydrated(page);
    const input = page.locator(`${byId("chat-start-input")} textarea`);
    await input.waitFor();
    await input.fill(QUESTION);
    await input.press("Enter");
    await page.waitForURL(/\/chat\/[^/?]+$/, { timeout: 20_000 });
    await expectQuotingAnswer(page);
    assert.equal(
      (await page.locator(byId("chat-question")).textContent()).trim(),
      QUESTION,
    );

    await page.reload();
    await expectQuotingAnswer(page);
    assert.equal(await page.locator(byId("chat-question")).count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("answers in the file chat of the meeting page", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/file/${planning.token}?view=chat`);
    const input = page.locator(`textarea${byId("file-chat-input")}`).first();
    await input.waitFor({ timeout: 20_000 });
    await input.fill(QUESTION);
    await input.press("Enter");
    await expectQuotingAnswer(page);
    await page.close();
  });
});
