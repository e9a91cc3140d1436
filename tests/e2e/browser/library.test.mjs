// The meeting library in Chromium against skivra-server's embedded site, on a
// data folder filled by `skivra-server seed`: the seeded meetings on "/home"
// in day groups, a folder with its meetings, and search by a transcript word. Prints the time to the first
// meeting row on "/home". One server and one signed-in browser for all.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { apiData, cleanup, seededSession } from "./browser_env.mjs";

const EMAIL = "me@example.test";
const byId = (id) => `[data-testid="${id}"]`;
const DAY_MS = 24 * 60 * 60 * 1000;

let server;
let context;
let session;

before(async () => {
  ({ server, session, context } = await seededSession(EMAIL));
});

after(cleanup);

const api = (path) => apiData(server.url, session.token, path);

/** The feed's items split by UTC calendar day, in feed order. */
function byDay(items) {
  const groups = [];
  for (const item of items) {
    const day = item.created_at.slice(0, 10);
    if (groups.at(-1)?.day !== day) groups.push({ day, tokens: [] });
    groups.at(-1).tokens.push(item.token);
  }
  return groups;
}

function expectedLabel(day, now) {
  const today = now.toISOString().slice(0, 10);
  const yesterday = new Date(now.getTime() - DAY_MS).toISOString().slice(0, 10);
  if (day === today) return "Today";
  if (day === yesterday) return "Yesterday";
  return null;
}

async function rowTokens(scope) {
  return scope
    .locator(byId("meeting-row"))
    .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-token")));
}

describe("the meeting library on seeded meetings", () => {
  it("/home shows every seeded meeting, newest first, grouped by day", async () => {
    const feed = (await api("/api/audio/home-feed?limit=20&offset=0")).audios;
    assert.equal(feed.length, 8, "the seed made eight meetings");

    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const started = performance.now();
    await page.goto(`${server.url}/home`);
    await page.locator(byId("meeting-row")).first().waitFor();
    const firstRow = performance.now() - started;
    // All eight fit the first page of ten.
    await page.waitForFunction(
      (n) =>
        document.querySelectorAll('[data-testid="meeting-row"]').length === n,
      feed.length,
    );
    const now = new Date();
    const navigation = await page.evaluate(() => {
      const [entry] = performance.getEntriesByType("navigation");
      return entry ? Math.round(entry.domContentLoadedEventEnd) : null;
    });
    console.log(
      `first render of /home with the seed: first meeting row after ${firstRow.toFixed(0)} ms ` +
        `(DOMContentLoaded at ${navigation} ms, ${feed.length} meetings)`,
    );

    const groups = page.locator(byId("day-group"));
    const shown = [];
    for (const group of await groups.all()) {
      shown.push({
        label: (
          await group.locator(byId("day-group-label")).textContent()
        ).trim(),
        tokens: await rowTokens(group),
      });
    }
    const expected = byDay(feed);
    assert.deepEqual(
      shown.map((g) => g.tokens),
      expected.map((g) => g.tokens),
    );
    assert.ok(
      shown.length >= 5,
      `the seed spans days (${shown.length} groups)`,
    );
    expected.forEach((group, i) => {
      const label = expectedLabel(group.day, now);
      if (label) assert.equal(shown[i].label, label);
      else assert.match(shown[i].label, /^[A-Z][a-z]{2} \d{1,2}(, \d{4})?$/);
    });

    const titles = await page.locator(byId("meeting-title")).allTextContents();
    assert.ok(titles.includes("Weekly product sync"));
    assert.ok(titles.includes("产品路线图评审"));
    // The one still being transcribed says so; the unpaid one offers to pay.
    const transcribing = page.locator(
      `${byId("meeting-row")}[aria-busy="true"]`,
    );
    assert.equal(await transcribing.count(), 1);
    assert.match(await transcribing.textContent(), /1:1 with Daniel/);
    assert.equal(await page.locator(byId("pay-badge")).count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a folder of the shared space lists its meetings, newest first", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/home`);
    const folderLink = page
      .locator(byId("folder-link"))
      .filter({ hasText: "Customer calls" });
    await folderLink.click();
    const folderPage = page.locator(byId("folder-page"));
    await folderPage.waitFor();
    await folderPage.locator(byId("meeting-row")).first().waitFor();
    assert.deepEqual(
      await folderPage.locator(byId("meeting-title")).allTextContents(),
      [
        "Customer discovery call — Globex",
        "Q3 planning offsite",
        "客户反馈周会",
      ],
    );

    // Each row opens its meeting.
    for (const row of await folderPage.locator(byId("meeting-row")).all()) {
      const token = await row.getAttribute("data-token");
      assert.equal(await row.getAttribute("href"), `/file/${token}`);
    }
    await page.close();
  });

  it("search finds meetings by a word said in them", async () => {
    const page = await context.newPage();
    await page.goto(`${server.url}/home`);
    await page.locator(byId("meeting-row")).first().waitFor();
    // The session the page holds asks, as the chat will.
    const { results } = await page.evaluate(async () => {
      const response = await fetch("/api/audio/search?q=QUESTIONNAIRE", {
        headers: {
          authorization: `Bearer ${localStorage.getItem("jwt-token")}`,
        },
      });
      return (await response.json()).data;
    });
    const listed = new Set(await rowTokens(page));
    assert.ok(results.length > 0, "the word is in the seeded transcripts");
    for (const hit of results) {
      assert.ok(
        listed.has(hit.token),
        `${hit.title} is one of the seeded meetings`,
      );
      assert.match(hit.snippet, /questionnaire/i);
      assert.equal(
        typeof hit.start_ms,
        "number",
        "a transcript hit has its time",
      );
    }
    // A word nobody said finds nothing.
    const none = await api(
      `/api/audio/search?q=${encodeURIComponent("xylophonic")}`,
    );
    assert.deepEqual(none.results, []);
    await page.close();
  });
});
