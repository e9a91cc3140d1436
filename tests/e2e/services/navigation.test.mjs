// The window stays on the application's pages: web and mail links, new
// windows and scripted navigations go to the desktop's default handler (the
// same one open_external_url uses), other schemes are refused, and the view
// never leaves app://localhost.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, sleep, waitFor } from "../desktop/desktop_env.mjs";
import {
  SKIVRA,
  invoke,
  launchProgram,
  recordingHandler,
} from "./services_env.mjs";

describe(
  "navigation policy",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let app;
    let driver;
    let handler;
    let server;
    let origin;
    const served = [];

    before(async () => {
      server = http.createServer((request, response) => {
        served.push(request.url);
        response.writeHead(200, { "Content-Type": "text/html" });
        response.end("<!doctype html><title>Elsewhere</title>");
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      origin = `http://127.0.0.1:${server.address().port}`;
      env = await DesktopEnv.start();
      const dir = await env.tempDir("skivra-navigation-");
      handler = await recordingHandler(dir, ["http", "https", "mailto"]);
      ({ app, driver } = await launchProgram(env, dir, handler.env));
    });

    after(async () => {
      await env?.stop();
      server?.close();
    });

    const href = () => driver.execute("return location.href;");
    // Waits until the handler has been started with exactly these URLs.
    const openedExactly = async (urls) => {
      const runs = await waitFor(
        async () => {
          const all = await handler.opened();
          return all.length >= urls.length ? all : undefined;
        },
        { what: `the handler to open ${urls.join(", ")}` },
      );
      assert.deepEqual(
        runs.map((argv) => JSON.stringify(argv)).sort(),
        urls.map((url) => JSON.stringify([url])).sort(),
      );
    };

    test("a scripted navigation to an http page goes to the handler; the page stays and keeps its commands", async () => {
      const home = await href();
      assert.match(home, /^app:\/\/localhost\//);
      const target = `${origin}/elsewhere?ref=1`;
      await driver.execute("location.href = arguments[0]; return true;", [
        target,
      ]);
      await openedExactly([target]);
      await sleep(300);
      assert.equal(await href(), home);
      assert.deepEqual(served, [], "the view itself never requested the page");
      assert.deepEqual(await invoke(driver, "desktop_audio_capture_status"), {
        ok: true,
        value: { running: false },
      });
    });

    test("target=_blank, window.open and mailto links go to the handler, the view stays", async () => {
      const home = await href();
      const before = (await handler.opened()).length;
      const blank = "https://example.com/pricing?plan=pro";
      const popup = "https://example.com/popup";
      const mail = "mailto:support@example.com?subject=Hello";
      await driver.execute(
        `const link = (url, target) => {
           const a = document.createElement("a");
           a.href = url;
           if (target) a.target = target;
           document.body.appendChild(a);
           a.click();
           a.remove();
         };
         link(arguments[0], "_blank");
         window.open(arguments[1]);
         link(arguments[2]);
         return true;`,
        [blank, popup, mail],
      );
      const runs = await waitFor(
        async () => {
          const all = await handler.opened();
          return all.length >= before + 3 ? all.slice(before) : undefined;
        },
        { what: "the three links to open" },
      );
      assert.deepEqual(
        runs.map((argv) => JSON.stringify(argv)).sort(),
        [blank, popup, mail].map((url) => JSON.stringify([url])).sort(),
      );
      await sleep(300);
      assert.equal(await href(), home);
    });

    test("other schemes are refused with one log line and open nothing", async () => {
      const home = await href();
      const before = (await handler.opened()).length;
      await driver.execute(
        "location.href = 'file:///etc/passwd?secret=1'; return true;",
      );
      await waitFor(
        () => app.output.includes("Refused navigation to file:///etc/passwd"),
        {
          what: "the refusal in the log",
        },
      );
      assert.ok(!app.output.includes("secret=1"), "the query is not logged");
      await sleep(300);
      assert.equal(await href(), home);
      assert.equal((await handler.opened()).length, before);
    });
  },
);
