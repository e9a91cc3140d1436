// open_external_url in the real program: the desktop's default handler for
// the scheme gets exactly the URL the page passed, as one argument.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, waitFor } from "../desktop/desktop_env.mjs";
import {
  SKIVRA,
  invoke,
  launchProgram,
  recordingHandler,
} from "./services_env.mjs";

describe(
  "external links",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let driver;
    let handler;

    before(async () => {
      env = await DesktopEnv.start();
      const dir = await env.tempDir("skivra-links-");
      handler = await recordingHandler(dir, ["http", "https"]);
      ({ driver } = await launchProgram(env, dir));
    });

    after(async () => {
      await env?.stop();
    });

    test("web addresses reach the handler unchanged; other schemes never do", async () => {
      const accepted = [
        // Shell syntax stays text: no command line is ever built from the URL.
        "https://example.com/pricing?plan=pro&next='$(touch /tmp/skivra-pwned)';ls|cat",
        "HTTPS://Example.COM/Checkout?q=a%20b#Frag",
        "Http://127.0.0.1:8080/a b",
      ];
      for (const url of accepted) {
        assert.deepEqual(await invoke(driver, "open_external_url", { url }), {
          ok: true,
          value: null,
        });
      }
      const refused = [
        "mailto:a@example.com",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://x",
      ];
      for (const url of refused) {
        assert.deepEqual(await invoke(driver, "open_external_url", { url }), {
          ok: false,
          error: "Only http and https URLs can be opened externally",
        });
      }
      const opened = await waitFor(
        async () => {
          const runs = await handler.opened();
          return runs.length >= accepted.length ? runs : undefined;
        },
        { what: "the handler's runs" },
      );
      // One run per URL, the URL as its only argument (order of start may vary).
      assert.deepEqual(
        opened.map((argv) => JSON.stringify(argv)).sort(),
        accepted.map((url) => JSON.stringify([url])).sort(),
      );
    });
  },
);
