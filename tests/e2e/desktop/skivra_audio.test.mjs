// The real desktop program capturing from a private PulseAudio daemon (run
// under tests/e2e/audio/run-with-pulse.sh): the page starts the capture,
// receives `audio-chunk` events, mutes a source and stops.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, invokeFromPage, sleep, waitFor } from "./desktop_env.mjs";

const SKIVRA = process.env.SKIVRA_BIN;
const PCM_BASE64_LENGTH = 856; // 320 samples of 16-bit PCM

describe("skivra audio capture", {
  skip: (!SKIVRA && "SKIVRA_BIN is not set") || (!process.env.PULSE_SERVER && "no PulseAudio daemon"),
}, () => {
  let env;
  let driver;

  before(async () => {
    env = await DesktopEnv.start();
    const home = await env.tempDir();
    const app = await env.launch(SKIVRA, [], {
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
    });
    driver = await env.attach(app);
    await env.waitForPage(driver);
    // Collect every chunk the page hears, from here on.
    const listening = await driver.run(`
      window.__chunks = [];
      await window.__SKIVRA_IPC__.listen("audio-chunk", (event) => window.__chunks.push(event.payload));
      return true;`);
    assert.equal(listening.ok, true, JSON.stringify(listening));
  });

  after(async () => {
    await env?.stop();
  });

  const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);
  const chunkCount = async () => driver.execute("return window.__chunks.length;");
  // Source volumes of the chunks that arrived after index `from`.
  const volumesSince = async (from) =>
    driver.execute("return window.__chunks.slice(arguments[0]).map((c) => c.source_volumes);", [from]);

  test("chunks arrive with the documented shape, muting silences one source, stop ends them", async () => {
    assert.deepEqual(await invoke("desktop_audio_capture_status"), { ok: true, value: { running: false } });
    assert.deepEqual(await invoke("start_desktop_audio_capture"), { ok: true, value: null });
    assert.deepEqual(await invoke("start_desktop_audio_capture"), {
      ok: false,
      error: "Audio capture already running",
    });
    assert.deepEqual(await invoke("desktop_audio_capture_status"), { ok: true, value: { running: true } });

    await waitFor(async () => (await chunkCount()) >= 50, { what: "a second of chunks", timeout: 15000 });
    // Member order is read in the page: the driver's own serialisation does not keep it.
    const [first, keys, volumeKeys] = await driver.execute(
      "const c = window.__chunks[10]; return [c, Object.keys(c), Object.keys(c.source_volumes)];",
    );
    assert.deepEqual(keys, ["data", "sample_rate", "channels", "source", "volume", "source_volumes"]);
    assert.deepEqual(volumeKeys, ["system", "microphone"]);
    assert.equal(first.data.length, PCM_BASE64_LENGTH);
    assert.equal(first.sample_rate, 16000);
    assert.equal(first.channels, 1);
    assert.equal(first.source, "mixed");

    // Both test tones are playing, so both sources are heard somewhere in the last chunks.
    const before = await volumesSince((await chunkCount()) - 25);
    assert.ok(before.some((v) => v.system > 0.05), JSON.stringify(before));
    assert.ok(before.some((v) => v.microphone > 0.05), JSON.stringify(before));

    assert.deepEqual(await invoke("set_desktop_audio_capture_source_muted", { source: "system", muted: true }), {
      ok: true,
      value: null,
    });
    await sleep(200); // let chunks mixed before the mute drain
    const mark = await chunkCount();
    await waitFor(async () => (await chunkCount()) >= mark + 25, { what: "chunks after muting" });
    const muted = await volumesSince(mark);
    assert.ok(muted.every((v) => v.system === 0), JSON.stringify(muted));
    assert.ok(muted.some((v) => v.microphone > 0.05), JSON.stringify(muted));

    assert.deepEqual(await invoke("stop_desktop_audio_capture"), { ok: true, value: null });
    assert.deepEqual(await invoke("desktop_audio_capture_status"), { ok: true, value: { running: false } });
    await sleep(300); // the final drain may still deliver a chunk or two
    const stopped = await chunkCount();
    await sleep(500);
    assert.equal(await chunkCount(), stopped);
  });
});
