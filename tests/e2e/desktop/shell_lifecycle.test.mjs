// The GTK shell's process life: close requests, hidden pages, termination,
// persistent web data and start-up failures.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, invokeFromPage, waitFor } from "./desktop_env.mjs";

const HOST = process.env.SKIVRA_SHELL_TEST_HOST;
const TITLE = "Shell Test Host";

describe(
  "GTK shell lifecycle",
  { skip: !HOST && "SKIVRA_SHELL_TEST_HOST is not set" },
  () => {
    let env;

    before(async () => {
      env = await DesktopEnv.start();
    });

    after(async () => {
      await env?.stop();
    });

    const windowState = async (driver) => {
      const result = await invokeFromPage(driver, "window", { op: "state" });
      assert.equal(result.ok, true, JSON.stringify(result));
      return result.value;
    };

    test("a close request hides the window, the process and its page live on, SIGTERM ends it with 0", async () => {
      const app = await env.launch(HOST);
      const driver = await env.attach(app);
      await env.waitForPage(driver, "Main page");
      await waitFor(
        async () => (await env.visibleWindows(TITLE)).length === 1,
        { what: "the window on screen" },
      );
      assert.equal((await windowState(driver)).visible, true);

      await env.closeRequest(TITLE);
      await waitFor(
        async () => (await env.visibleWindows(TITLE)).length === 0,
        { what: "the window to hide" },
      );
      assert.equal(app.running, true);
      assert.equal((await windowState(driver)).visible, false);
      assert.equal(
        await driver.execute("return document.visibilityState;"),
        "hidden",
      );

      // Timers of the hidden page are not throttled: a 20 ms interval keeps
      // its pace (throttled, it fires about once a second).
      const ticks = await driver.run(`
      let count = 0;
      const timer = setInterval(() => { count += 1; }, 20);
      await new Promise((resolve) => setTimeout(resolve, 2000));
      clearInterval(timer);
      return count;`);
      assert.equal(ticks.ok, true);
      assert.ok(
        ticks.value >= 40,
        `only ${ticks.value} ticks in 2 s while hidden`,
      );

      // The page still talks to the native side while hidden, and can show it again.
      const shown = await invokeFromPage(driver, "window", { op: "show" });
      assert.deepEqual(shown, { ok: true, value: null });
      await waitFor(
        async () => (await env.visibleWindows(TITLE)).length === 1,
        { what: "the window to show again" },
      );

      // window.close() from the page is a close request like any other.
      await driver.execute("window.close();");
      await waitFor(
        async () => (await env.visibleWindows(TITLE)).length === 0,
        { what: "the window to hide after window.close()" },
      );
      assert.equal((await windowState(driver)).visible, false);

      app.signal("SIGTERM");
      assert.deepEqual(await app.wait(), { code: 0, signal: null });
      await driver.process.stop();
    });

    test("SIGINT ends the process in order, too, also while the window is hidden", async () => {
      const app = await env.launch(HOST, ["--hidden"]);
      const driver = await env.attach(app);
      await env.waitForPage(driver, "Main page");
      assert.deepEqual(await env.visibleWindows(TITLE), []);
      app.signal("SIGINT");
      assert.deepEqual(await app.wait(), { code: 0, signal: null });
      await driver.process.stop();
    });

    test("local storage survives a restart with the same data directory, and only with it", async () => {
      const dataDir = await env.tempDir();
      const otherDir = await env.tempDir();
      const stored = `kept-${Date.now()}`;

      const first = await env.launch(HOST, ["--data-dir", dataDir]);
      let driver = await env.attach(first);
      await env.waitForPage(driver, "Main page");
      await driver.execute("localStorage.setItem('jwt-token', arguments[0]);", [
        stored,
      ]);
      first.signal("SIGTERM");
      assert.deepEqual(await first.wait(), { code: 0, signal: null });
      await driver.process.stop();

      const read = async (dir) => {
        const app = await env.launch(HOST, ["--data-dir", dir]);
        const session = await env.attach(app);
        await env.waitForPage(session, "Main page");
        const value = await session.execute(
          "return localStorage.getItem('jwt-token');",
        );
        app.signal("SIGTERM");
        assert.deepEqual(await app.wait(), { code: 0, signal: null });
        await session.process.stop();
        return value;
      };
      assert.equal(await read(dataDir), stored);
      assert.equal(await read(otherDir), null);
    });

    test("the program's exit status is what it asked for", async () => {
      const app = await env.launch(HOST);
      const driver = await env.attach(app);
      await env.waitForPage(driver, "Main page");
      // Asked a moment later, so the driver's call has returned before the process ends.
      await driver.execute(
        'setTimeout(() => window.__SKIVRA_IPC__.invoke("exit", { status: 7 }), 100);',
      );
      assert.deepEqual(await app.wait(), { code: 7, signal: null });
      await driver.process.stop();
    });

    test("a facility that fails to start ends start-up with its error and no window", async () => {
      const app = await env.launch(HOST, [
        "--fail-facility",
        "tray unavailable",
      ]);
      const end = await app.wait();
      assert.deepEqual(end, { code: 101, signal: null });
      assert.match(app.output, /start-up failed: tray unavailable/);
      assert.deepEqual(await env.visibleWindows(TITLE), []);
    });
  },
);
