// Ending the program while it captures audio (run under
// tests/e2e/audio/run-with-pulse.sh): SIGTERM and the tray's Quit both end
// it with status 0 while chunks are still flowing, and nothing on standard
// error tells of a crash or a sanitizer finding.
import assert from "node:assert/strict";
import { after, describe, test } from "node:test";

import {
  SKIVRA,
  invoke,
  record,
  recorded,
  startFirst,
  waitFor,
} from "./launch_env.mjs";
import { startWithTray } from "./tray_env.mjs";

// What a crash, an abort or a sanitizer leaves on standard error.
const CRASH =
  /AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|pure virtual|terminate called|Segmentation fault|Aborted|core dumped|double free|free\(\): /;

// Starts a capture and waits until chunks reach the page.
async function capturing(driver) {
  await record(driver, "audio-chunk");
  assert.deepEqual(await invoke(driver, "start_desktop_audio_capture"), {
    ok: true,
    value: null,
  });
  await waitFor(
    async () => (await recorded(driver, "audio-chunk")).length >= 25,
    {
      what: "half a second of chunks",
    },
  );
}

// The program ended on its own, with status 0 and a clean standard error.
async function endedCleanly(app) {
  const end = await app.wait(15000);
  assert.deepEqual(
    { code: end.code, signal: end.signal },
    { code: 0, signal: null },
    app.output,
  );
  assert.doesNotMatch(app.output, CRASH);
}

describe(
  "quitting while capturing",
  {
    skip:
      (!SKIVRA && "SKIVRA_BINARY is not set") ||
      (!process.env.PULSE_SERVER && "no PulseAudio daemon"),
  },
  () => {
    let ctx;

    after(async () => {
      await ctx?.env.stop();
    });

    test("SIGTERM during a capture ends the program with status 0", async () => {
      ctx = await startFirst();
      await capturing(ctx.driver);
      ctx.app.signal("SIGTERM");
      await endedCleanly(ctx.app);
      await ctx.env.stop();
      ctx = null;
    });

    test("the tray's Quit during a capture ends the program with status 0", async () => {
      let item;
      let tool;
      ({ ctx, item, tool } = await startWithTray());
      await capturing(ctx.driver);
      await tool("click", item.service, item.path, "Quit Skivra AI");
      await endedCleanly(ctx.app);
    });
  },
);
