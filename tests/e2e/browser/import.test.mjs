// Importing files on the site as skivra-server serves it: two files of
// flite speech are picked in the import dialog, uploaded, ordered and
// transcribed by the server; the status toast turns to success and the first
// file's transcript is found by its words.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  cleanup,
  launchBrowser,
  signIn,
  startServer,
  tempDir,
} from "./browser_env.mjs";

const byId = (id) => `[data-testid="${id}"]`;

let server;
let context;
let folder;

before(async () => {
  server = await startServer();
  context = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  folder = tempDir("skivra-e2e-import-");
});

after(cleanup);

function run(command, args) {
  const result = spawnSync(command, args, { encoding: "utf8" });
  assert.equal(result.status, 0, `${command} failed: ${result.stderr}`);
}

/** `text` spoken by flite, as an mp3 (or kept as WAV). */
function speech(name, text, { mp3 = true } = {}) {
  const wav = join(folder, `${name}.wav`);
  run("flite", ["-voice", "slt", "-t", text, "-o", wav]);
  if (!mp3) return wav;
  const out = join(folder, `${name}.mp3`);
  run("ffmpeg", [
    "-loglevel",
    "error",
    "-y",
    "-i",
    wav,
    "-codec:a",
    "libmp3lame",
    "-b:a",
    "64k",
    out,
  ]);
  return out;
}

async function hydrated(page) {
  await page.waitForFunction(() => {
    const root = document.querySelector("#__nuxt");
    return (
      root?.__vue_app__?.config.globalProperties.$nuxt?.isHydrating === false
    );
  });
}

describe("file import", () => {
  it("imports two files, watches them to success, then finds the first transcript by its words", async () => {
    const files = [
      speech(
        "weekly",
        "Good morning everyone. The budget for the next quarter is approved. We will hire two engineers in March.",
      ),
      speech(
        "Standup",
        "Yesterday I fixed the login page. Today I will test the upload of recorded meetings.",
        { mp3: false },
      ),
    ];
    const { token } = await signIn(server.url, "importer@example.test");
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.addInitScript(
      (t) => localStorage.setItem("jwt-token", t),
      token,
    );
    await page.goto(`${server.url}/home`);
    await hydrated(page);

    await page.locator(byId("import-launcher")).click();
    await page.locator(byId("import-picker")).setInputFiles(files);
    const rows = page.locator(byId("import-row"));
    await assert.doesNotReject(() =>
      page.waitForFunction(
        () => {
          const stages = [
            ...document.querySelectorAll('[data-testid="import-row"]'),
          ].map((r) => r.getAttribute("data-stage"));
          return stages.length === 2 && stages.every((s) => s === "done");
        },
        null,
        { timeout: 60000 },
      ),
    );
    assert.deepEqual(
      await page.locator(byId("import-row-name")).allTextContents(),
      ["weekly.mp3", "Standup.wav"],
    );
    assert.equal(await rows.count(), 2);
    // Finished uploads survive a reload in this workspace.
    const pending = await page.evaluate(() =>
      Object.keys(localStorage).filter((k) =>
        k.startsWith("uploader_pending_files"),
      ),
    );
    assert.equal(pending.length, 1);

    const submit = page.locator(byId("import-submit"));
    assert.equal(await submit.isEnabled(), true);
    await submit.click();
    await page.waitForURL((url) => url.pathname.startsWith("/file/"), {
      timeout: 30000,
    });
    const first = new URL(page.url());
    assert.equal(first.searchParams.get("view"), "transcript");
    assert.equal(first.searchParams.get("tab"), "chat");

    const status = page.locator(byId("import-status-files"));
    await status.waitFor({ timeout: 15000 });
    assert.deepEqual(
      await page
        .locator(byId("import-status-file"))
        .allTextContents()
        .then((t) => t.length),
      2,
    );
    await page.waitForSelector(
      '[data-testid="import-status-files"][data-settled="true"]',
      {
        timeout: 300000,
      },
    );
    assert.deepEqual(
      await page
        .locator(byId("import-status-file"))
        .evaluateAll((items) => items.map((i) => i.getAttribute("data-state"))),
      ["done", "done"],
    );

    // The first file's transcript holds its words.
    const search = await fetch(`${server.url}/api/audio/search?q=budget`, {
      headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(search.status, 200);
    assert.match(
      JSON.stringify(await search.json()),
      new RegExp(first.pathname.split("/").pop()),
    );
    assert.deepEqual(errors, []);
    await page.close();
  });
});
