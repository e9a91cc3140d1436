// The meeting notepad in Chromium against skivra-server's embedded site, on
// seeded meetings: notes typed survive a reload (also one right after typing), notes typed just before
// switching to another meeting are saved before it opens, and "AI Enhance"
// (the server's local method: no model, no network) appends structured notes
// with the meeting's key points.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { apiData, cleanup, seededSession } from "./browser_env.mjs";

const EMAIL = "notes@example.test";
const byId = (id) => `[data-testid="${id}"]`;

let server;
let context;
let session;
let meetings;

const api = (path) => apiData(server.url, session.token, path);

/** The stored notes of a meeting as plain text, block by block. */
async function storedText(token) {
  const { notepad } = await api(`/api/notepad/single?audio_token=${token}`);
  const words = (node) =>
    node.text ??
    (node.content ?? []).map(words).join(node.type === "doc" ? "\n" : "");
  return notepad.content ? words(notepad.content) : "";
}

async function openNotepad(page, token) {
  await page.goto(`${server.url}/file/${token}?view=notepad`);
  const editor = page.locator(byId("notepad-editor"));
  await editor.waitFor();
  return editor;
}

/** Waits until nothing is left to save. */
async function saved(page) {
  await page.waitForFunction(
    (selector) => document.querySelector(selector)?.textContent.trim() === "",
    byId("notepad-status"),
  );
}

/** Types at the end of the notes. */
async function typeAtEnd(page, editor, text) {
  await editor.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

before(async () => {
  ({ server, session, context } = await seededSession(EMAIL));
  const feed = (await api("/api/audio/home-feed?limit=20&offset=0")).audios;
  meetings = feed
    .filter((m) => m.payed && (m.status & 1) === 1)
    .map((m) => m.token);
  assert.ok(meetings.length >= 2, "the seed made transcribed meetings");
});

after(cleanup);

describe("the meeting notepad", () => {
  it("keeps typed notes across a reload", async () => {
    const page = await context.newPage();
    let editor = await openNotepad(page, meetings[0]);
    await typeAtEnd(page, editor, "Budget owner is Dana");
    await saved(page);
    await page.reload();
    editor = page.locator(byId("notepad-editor"));
    await editor.waitFor();
    assert.match(await editor.innerText(), /Budget owner is Dana/);
    assert.match(await storedText(meetings[0]), /Budget owner is Dana/);

    // Reloaded before the pause that would save: written as the page goes.
    await typeAtEnd(page, editor, " and Lee");
    await page.reload();
    await page
      .locator(byId("notepad-editor"))
      .filter({ hasText: "Dana and Lee" })
      .waitFor();
    await page.close();
  });

  it("saves notes typed right before switching to another meeting", async () => {
    const page = await context.newPage();
    const editor = await openNotepad(page, meetings[1]);
    const notepadCalls = [];
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith("/api/notepad/")) {
        notepadCalls.push(`${request.method()} ${url.pathname}`);
      }
    });
    await typeAtEnd(page, editor, "Switch right away");
    // Another meeting in the same page, before the pause that would save.
    await page.evaluate((token) => {
      history.pushState(history.state, "", `/file/${token}?view=notepad`);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, meetings[0]);
    await page.waitForFunction(
      (token) => location.pathname.endsWith(token),
      meetings[0],
    );
    await page
      .locator(byId("notepad-editor"))
      .filter({ hasText: "Budget owner is Dana" })
      .waitFor();
    // The first meeting's notes went out before the second's were asked for.
    assert.deepEqual(notepadCalls.slice(0, 2), [
      "PUT /api/notepad/content",
      "GET /api/notepad/single",
    ]);
    assert.match(await storedText(meetings[1]), /Switch right away/);
    assert.doesNotMatch(await storedText(meetings[0]), /Switch right away/);
    await page.close();
  });

  it("appends the enhanced notes with the meeting's key points and saves them", async () => {
    const page = await context.newPage();
    const editor = await openNotepad(page, meetings[0]);
    await page.locator(byId("notepad-enhance")).click();
    const append = page.locator(byId("notepad-enhance-append"));
    await page
      .locator(byId("notepad-enhance-result"))
      .filter({ hasText: "Key points" })
      .waitFor({ timeout: 20000 });
    await append.click();
    await page
      .locator(byId("notepad-enhance-panel"))
      .waitFor({ state: "detached" });
    await saved(page);
    const text = await editor.innerText();
    assert.ok(
      text.indexOf("Budget owner is Dana") < text.indexOf("Key points"),
      `the result follows the notes:\n${text}`,
    );
    const stored = await storedText(meetings[0]);
    assert.ok(stored.indexOf("Budget owner is Dana") >= 0, stored);
    assert.ok(
      stored.indexOf("Key points") > stored.indexOf("Budget owner is Dana"),
      stored,
    );
    // Key points carry the time they were said.
    assert.match(stored, /\(\d\d:\d\d\)/);
    await page.close();
  });
});
