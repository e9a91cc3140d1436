// Pages of other origins never reach the commands: the GTK shell started so
// that web pages load in its view (they normally go to the system's handler)
// neither injects the IPC object into them nor answers what they post.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, invokeFromPage, waitFor } from "./desktop_env.mjs";

const HOST = process.env.SKIVRA_SHELL_TEST_HOST;
const MAIN = "app://localhost/app/main";
const FOREIGN_PAGE =
  "Commands are answered only for the application's own pages";

describe(
  "GTK shell: other origins",
  { skip: !HOST && "SKIVRA_SHELL_TEST_HOST is not set" },
  () => {
    let env;
    let driver;
    let server;
    let origin;

    before(async () => {
      server = http.createServer((request, response) => {
        response.writeHead(200, { "Content-Type": "text/html" });
        response.end(
          "<!doctype html><title>Elsewhere</title><p>a web page</p>",
        );
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      origin = `http://127.0.0.1:${server.address().port}`;
      env = await DesktopEnv.start();
      const app = await env.launch(HOST, ["--load-web-pages"]);
      driver = await env.attach(app);
      await env.waitForPage(driver, "Main page");
    });

    after(async () => {
      await env?.stop();
      server?.close();
    });

    test("an http page gets no IPC object and its forged messages are refused", async () => {
      await driver.navigate(`${origin}/elsewhere`);
      await env.waitForPage(driver, "Elsewhere");
      const seen = await driver.execute(
        "return [location.origin, typeof window.__SKIVRA_IPC__, typeof window.__SKIVRA_DESKTOP__];",
      );
      assert.deepEqual(seen, [origin, "undefined", "undefined"]);

      // Straight to the message channel, as the injected script would post.
      const forged = await driver.run(`
        const channel = window.webkit && window.webkit.messageHandlers &&
          window.webkit.messageHandlers.skivra;
        if (!channel) return "no channel";
        try {
          await channel.postMessage(JSON.stringify({ cmd: "echo", args: { stolen: true } }));
          return "answered";
        } catch (error) {
          return error instanceof Error ? error.message : String(error);
        }`);
      assert.deepEqual(forged, { ok: true, value: FOREIGN_PAGE });
    });

    test("back on the application's page the commands answer again", async () => {
      await driver.navigate(MAIN);
      await env.waitForPage(driver, "Main page");
      await waitFor(
        async () =>
          (await driver.execute("return typeof window.__SKIVRA_IPC__;")) ===
          "object",
        {
          what: "the IPC object",
        },
      );
      assert.deepEqual(await invokeFromPage(driver, "echo", { back: true }), {
        ok: true,
        value: { back: true },
      });
    });
  },
);
