// The GTK shell seen from a page: the injected IPC object, invoke replies
// and rejections, events both ways, and what the app origin serves.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, invokeFromPage, waitFor } from "./desktop_env.mjs";

const HOST = process.env.SKIVRA_SHELL_TEST_HOST;
const MAIN = "app://localhost/app/main";

describe(
  "GTK shell IPC",
  { skip: !HOST && "SKIVRA_SHELL_TEST_HOST is not set" },
  () => {
    let env;
    let driver;

    before(async () => {
      env = await DesktopEnv.start();
      const app = await env.launch(HOST);
      driver = await env.attach(app);
      await env.waitForPage(driver, "Main page");
    });

    after(async () => {
      await env?.stop();
    });

    const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

    test("the page gets the host flag and one frozen IPC object before its scripts", async () => {
      const seen = await driver.execute(`
      const ipc = window.__SKIVRA_IPC__;
      let replaced = true;
      try { window.__SKIVRA_IPC__ = {}; ipc.invoke = null; } catch (e) { replaced = false; }
      return {
        flag: window.__SKIVRA_DESKTOP__,
        keys: Object.keys(ipc),
        types: [typeof ipc.invoke, typeof ipc.listen, typeof ipc.emit],
        same: window.__SKIVRA_IPC__ === ipc && typeof ipc.invoke === "function",
        frozen: Object.isFrozen(ipc),
        scripts: [window.mainScriptRan === true, window.moduleRan === true],
        origin: location.origin,
        secure: window.isSecureContext,
      };`);
      assert.deepEqual(seen, {
        flag: true,
        keys: ["invoke", "listen", "emit"],
        types: ["function", "function", "function"],
        same: true,
        frozen: true,
        scripts: [true, true],
        origin: "app://localhost",
        secure: true,
      });
    });

    test("invoke resolves with the command's JSON and rejects with its plain text", async () => {
      const cases = [
        // [command, args, expected outcome]
        [
          "echo",
          { a: 1, nested: { list: [1, "two", null, true] } },
          {
            ok: true,
            value: { a: 1, nested: { list: [1, "two", null, true] } },
          },
        ],
        [
          "echo",
          "Grüße, 日本, \u2028 </script>",
          { ok: true, value: "Grüße, 日本, \u2028 </script>" },
        ],
        ["echo", 12.5, { ok: true, value: 12.5 }],
        ["echo", undefined, { ok: true, value: null }],
        ["echo", [], { ok: true, value: [] }],
        [
          "fail",
          { message: "Failed to show main window: no display" },
          { ok: false, error: "Failed to show main window: no display" },
        ],
        ["nope", {}, { ok: false, error: "Command nope not found" }],
        ["Echo", {}, { ok: false, error: "Command Echo not found" }],
        [
          "drop",
          {},
          { ok: false, error: "Command drop ended without a reply" },
        ],
        ["plugin:app|version", {}, { ok: true, value: "1.2.3" }],
        ["plugin:app|name", {}, { ok: true, value: "Shell Test" }],
        [
          "plugin:window|set_size",
          { width: 1 },
          { ok: false, error: 'window.set_size not allowed on window "main"' },
        ],
        [
          "plugin:deep-link|get_current",
          {},
          {
            ok: false,
            error: 'deep-link.get_current not allowed on window "main"',
          },
        ],
        [
          "plugin:event",
          {},
          { ok: false, error: "Command plugin:event not found" },
        ],
      ];
      for (const [cmd, args, want] of cases) {
        assert.deepEqual(
          await invoke(cmd, args),
          want,
          `${cmd} ${JSON.stringify(args)}`,
        );
      }
    });

    test("results keep their member order and their numbers", async () => {
      const result = await driver.run(`
      const r = await window.__SKIVRA_IPC__.invoke("echo", { zeta: 1, alpha: { y: 1, b: 2 }, mid: 2.5, big: 9007199254740991 });
      return [JSON.stringify(r), Object.keys(r)];`);
      assert.deepEqual(result, {
        ok: true,
        value: [
          '{"zeta":1,"alpha":{"y":1,"b":2},"mid":2.5,"big":9007199254740991}',
          ["zeta", "alpha", "mid", "big"],
        ],
      });
    });

    test("a rejection reaches the page as a string, not an Error", async () => {
      const kind = await driver.run(`
      try { await window.__SKIVRA_IPC__.invoke("fail", { message: "boom" }); return "resolved"; }
      catch (error) { return [typeof error, error instanceof Error, error]; }`);
      assert.deepEqual(kind, { ok: true, value: ["string", false, "boom"] });
    });

    test("replies from other threads reach their own promise, out of order", async () => {
      const result = await driver.run(`
      const ipc = window.__SKIVRA_IPC__;
      const order = [];
      const announced = [];
      const unlisten = await ipc.listen("later-done", (e) => announced.push(e.payload));
      const call = (delayMs, value, viaDispatch) =>
        ipc.invoke("later", { delayMs, value, viaDispatch }).then((got) => {
          order.push(got);
          return got;
        });
      const values = await Promise.all([
        call(750, "slow", false),
        call(0, "fast", true),
        call(250, "middle", false),
        call(500, "dispatched", true),
      ]);
      unlisten();
      return { values, order, announced };`);
      assert.deepEqual(result, {
        ok: true,
        value: {
          values: ["slow", "fast", "middle", "dispatched"],
          order: ["fast", "middle", "dispatched", "slow"],
          // Emitted on the main thread before each dispatched reply.
          announced: ["fast", "dispatched"],
        },
      });
    });

    test("arguments that cannot be sent are rejected at once with a clear text", async () => {
      const cases = {
        function: "({ callback: () => 1 })",
        symbol: "({ tag: Symbol('x') })",
        bigint: "({ big: 10n })",
        cycle: "(() => { const a = {}; a.self = a; return a; })()",
      };
      for (const [name, expression] of Object.entries(cases)) {
        const result = await driver.run(
          `return window.__SKIVRA_IPC__.invoke("echo", ${expression});`,
        );
        assert.equal(result.ok, false, name);
        assert.equal(typeof result.error, "string", name);
        assert.match(
          result.error,
          /^Arguments of command echo cannot be sent: /,
          name,
        );
      }
      // The channel still works afterwards.
      assert.deepEqual(await invoke("echo", { still: "fine" }), {
        ok: true,
        value: { still: "fine" },
      });
    });

    test("events flow from page to native and from native to every listener", async () => {
      const result = await driver.run(`
      const ipc = window.__SKIVRA_IPC__;
      const got = [];
      const unlistenA = await ipc.listen("native-ping", (e) => got.push(["a", e]));
      await ipc.listen("native-ping", () => { throw new Error("a bad handler"); });
      const unlistenB = await ipc.listen("native-ping", (e) => got.push(["b", e.payload]));
      const own = [];
      await ipc.listen("page-event", (e) => own.push(e.payload));

      await ipc.invoke("emit", { event: "native-ping", payload: { n: 1 } });
      await new Promise((r) => setTimeout(r, 200));
      unlistenA();
      unlistenA();
      await ipc.invoke("emit", { event: "native-ping", payload: { n: 2 } });
      await ipc.invoke("emit", { event: "other", payload: { n: 3 } });
      await new Promise((r) => setTimeout(r, 200));
      unlistenB();

      await ipc.emit("page-event", { from: "page", list: [1, 2] });
      await new Promise((r) => setTimeout(r, 200));
      const native = await ipc.invoke("native_events");
      return { got, own, native };`);
      assert.equal(result.ok, true, JSON.stringify(result));
      const { got, own, native } = result.value;
      assert.equal(got.length, 3, JSON.stringify(got));
      const [first, second, third] = got;
      assert.equal(first[0], "a");
      assert.equal(first[1].event, "native-ping");
      assert.deepEqual(first[1].payload, { n: 1 });
      assert.equal(typeof first[1].id, "number");
      assert.deepEqual(second, ["b", { n: 1 }]);
      assert.deepEqual(third, ["b", { n: 2 }]);
      assert.deepEqual(own, [{ from: "page", list: [1, 2] }]);
      assert.deepEqual(native, [{ from: "page", list: [1, 2] }]);
    });

    test("listen and emit refuse what is not an event", async () => {
      const result = await driver.run(`
      const ipc = window.__SKIVRA_IPC__;
      const out = [];
      for (const attempt of [() => ipc.listen("", () => {}), () => ipc.listen("x", "not a function"),
                             () => ipc.emit(42, {})]) {
        try { await attempt(); out.push("accepted"); } catch (error) { out.push(error); }
      }
      return out;`);
      assert.deepEqual(result, {
        ok: true,
        value: [
          "An event name must be a non-empty string",
          "listen needs a handler function",
          "An event name must be a non-empty string",
        ],
      });
    });

    test("the app origin serves files with their type and a real 404 for a missing one", async () => {
      const result = await driver.run(`
      const get = async (path) => {
        const r = await fetch(path);
        return [r.status, r.headers.get("content-type"), await r.text()];
      };
      const scriptTag = (src) => new Promise((resolve) => {
        const s = document.createElement("script");
        s.src = src;
        s.onload = () => resolve("load");
        s.onerror = () => resolve("error");
        document.head.appendChild(s);
      });
      let missingModule;
      try { await import("/missing.mjs"); missingModule = "imported"; } catch { missingModule = "failed"; }
      return {
        script: await get("/main.js"),
        json: await (await fetch("/data.json")).json(),
        module: (await import("/module.mjs")).answer,
        missingScript: (await get("/missing.js"))[0],
        missingRoute: (await get("/some/deep/route"))[0],
        missingTag: await scriptTag("/missing.js"),
        presentTag: await scriptTag("/main.js?again"),
        missingModule,
      };`);
      assert.deepEqual(result, {
        ok: true,
        value: {
          script: [200, "text/javascript", "window.mainScriptRan = true;\n"],
          json: { hello: "world" },
          module: 42,
          missingScript: 404,
          missingRoute: 404,
          missingTag: "error",
          presentTag: "load",
          missingModule: "failed",
        },
      });
    });

    test("a navigation to an unknown route gets the root page, with the IPC object", async () => {
      try {
        await driver.navigate("app://localhost/some/deep/route?tab=2");
        await env.waitForPage(driver, "Root page");
        const seen = await driver.execute(
          "return [location.pathname, location.search, window.mainScriptRan === true, typeof window.__SKIVRA_IPC__.invoke];",
        );
        assert.deepEqual(seen, [
          "/some/deep/route",
          "?tab=2",
          true,
          "function",
        ]);
        assert.deepEqual(await invoke("echo", "after navigation"), {
          ok: true,
          value: "after navigation",
        });
      } finally {
        await driver.navigate(MAIN);
        await env.waitForPage(driver, "Main page");
      }
    });

    test("the page's local storage and history work on the app origin", async () => {
      const result = await driver.run(`
      localStorage.setItem("probe", "value");
      history.pushState({}, "", "/app/main/pushed");
      const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("x"));
      return [localStorage.getItem("probe"), location.pathname, digest.byteLength];`);
      assert.deepEqual(result, {
        ok: true,
        value: ["value", "/app/main/pushed", 32],
      });
      await waitFor(async () => (await driver.url()).endsWith("/pushed"), {
        what: "pushed URL",
      });
    });
  },
);
