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
      const target = `${origin}/elsewhere?ref=1`;
      await driver.execute("location.href = arguments[0]; return true;", [
        target,
      ]);
      await openedExactly([target]);
      await sleep(300);
      assert.match(await href(), /^app:\/\/localhost\//);
      assert.deepEqual(served, [], "the view itself never requested the page");
      assert.deepEqual(await invoke(driver, "desktop_audio_capture_status"), {
        ok: true,
        value: { running: false },
      });
    });

    test("target=_blank, window.open and mailto links go to the handler, the view stays", async () => {
      const before = (await handler.opened()).length;
      const blank = "https://example.com/pricing?plan=pro";
      const popup = "https://example.com/popup";
      const mail = "mailto:support@example.com?subject=Hello";
      // Clicked through the driver, as a user would: a popup needs a gesture.
      await driver.execute(
        `const box = document.createElement("div");
         box.id = "nav-test";
         box.style.cssText = "position:fixed;top:0;left:0;z-index:2147483647;background:#fff";
         const add = (tag, id, text) => {
           const el = document.createElement(tag);
           el.id = id;
           el.textContent = text;
           el.style.cssText = "display:block;padding:8px;font-size:20px";
           box.appendChild(el);
           return el;
         };
         const blank = add("a", "nav-blank", "blank");
         blank.href = arguments[0];
         blank.target = "_blank";
         add("button", "nav-popup", "popup").onclick = () => window.open(arguments[1]);
         add("a", "nav-mail", "mail").href = arguments[2];
         document.body.appendChild(box);
         return true;`,
        [blank, popup, mail],
      );
      for (const id of ["nav-blank", "nav-popup", "nav-mail"]) {
        await driver.click(await driver.findElement(`#${id}`));
      }
      const runs = await waitFor(
        async () => {
          const all = await handler.opened();
          return all.length >= before + 3 ? all.slice(before) : undefined;
        },
        {
          what: "the three links to open",
          timeout: 8000,
        },
      );
      assert.deepEqual(
        runs.map((argv) => JSON.stringify(argv)).sort(),
        [blank, popup, mail].map((url) => JSON.stringify([url])).sort(),
      );
      await sleep(300);
      assert.match(await href(), /^app:\/\/localhost\//);
    });

    test("other schemes are refused with one log line and open nothing", async () => {
      const before = (await handler.opened()).length;
      await driver.execute(
        "location.href = 'skivra://auth-callback?code=secret-1'; return true;",
      );
      await waitFor(
        () =>
          app.output.includes("Refused navigation to skivra://auth-callback"),
        {
          what: "the refusal in the log",
        },
      );
      assert.ok(!app.output.includes("secret-1"), "the query is not logged");
      await sleep(300);
      assert.match(await href(), /^app:\/\/localhost\//);
      assert.equal((await handler.opened()).length, before);
    });
  },
);
