// The Window interface of the GTK shell against a real window manager
// (openbox): geometry in physical pixels, states, monitors, and the same
// figures at a scale factor of 2.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { DesktopEnv, invokeFromPage, waitFor } from "./desktop_env.mjs";

const HOST = process.env.SKIVRA_SHELL_TEST_HOST;
const TITLE = "Shell Test Host";

describe(
  "GTK shell window",
  { skip: !HOST && "SKIVRA_SHELL_TEST_HOST is not set" },
  () => {
    let env;
    let app;
    let driver;

    before(async () => {
      env = await DesktopEnv.start({ windowManager: true });
      app = await env.launch(HOST);
      driver = await env.attach(app);
      await env.waitForPage(driver, "Main page");
    });

    after(async () => {
      await env?.stop();
    });

    const op = async (args, session = driver) => {
      const result = await invokeFromPage(session, "window", args);
      assert.equal(
        result.ok,
        true,
        `${JSON.stringify(args)}: ${JSON.stringify(result)}`,
      );
      return result.value;
    };
    const state = (session = driver) => op({ op: "state" }, session);
    // Waits until the state matches `want` in every member it names.
    const settle = async (want, what, session = driver) => {
      let now;
      try {
        return await waitFor(
          async () => {
            now = await state(session);
            return (
              Object.entries(want).every(([key, value]) =>
                isDeepStrictEqual(now[key], value),
              ) && now
            );
          },
          { what, timeout: 8000 },
        );
      } catch (error) {
        throw new Error(`${error.message}; last state ${JSON.stringify(now)}`);
      }
    };
    const netWmState = async () => {
      const [id] = await env.visibleWindows(TITLE);
      const { stdout } = await env.x("xprop", ["-id", id, "_NET_WM_STATE"]);
      return stdout;
    };

    test("starts visible at its logical size on the one monitor", async () => {
      const now = await settle(
        { visible: true, size: { width: 800, height: 600 } },
        "the first state",
      );
      assert.equal(now.scale, 1);
      assert.equal(now.maximized, false);
      assert.equal(now.fullscreen, false);
      assert.equal(now.resizable, true);
      assert.equal(now.alwaysOnTop, false);
      assert.equal(now.monitor.width, 1920);
      assert.equal(now.monitor.height, 1080);
      const monitors = await op({ op: "monitors" });
      assert.equal(monitors.all.length, 1);
      assert.deepEqual(monitors.primary, monitors.all[0]);
      assert.deepEqual(now.monitor, monitors.all[0]);
      assert.ok(
        monitors.primary.workWidth > 0 && monitors.primary.workWidth <= 1920,
      );
    });

    test("moves and resizes, and keeps its place across hide and show", async () => {
      await op({ op: "move", x: 240, y: 130 });
      await op({ op: "resize", width: 900, height: 640 });
      await settle(
        { position: { x: 240, y: 130 }, size: { width: 900, height: 640 } },
        "the new geometry",
      );

      // The outer size takes in the manager's frame (its title bar at least).
      const framed = await state();
      assert.ok(
        framed.outerSize.width >= 900 && framed.outerSize.height > 640,
        JSON.stringify(framed.outerSize),
      );

      await op({ op: "hide" });
      const hidden = await settle({ visible: false }, "hidden");
      assert.deepEqual(hidden.position, { x: 240, y: 130 });
      await op({ op: "show" });
      await settle(
        {
          visible: true,
          position: { x: 240, y: 130 },
          size: { width: 900, height: 640 },
        },
        "shown in place",
      );
    });

    test("maximizes, goes full screen and back", async () => {
      await op({ op: "maximize", on: true });
      const maximized = await settle({ maximized: true }, "maximized");
      assert.ok(maximized.size.width > 900, JSON.stringify(maximized.size));
      await op({ op: "maximize", on: false });
      await settle(
        { maximized: false, size: { width: 900, height: 640 } },
        "restored from maximized",
      );

      await op({ op: "fullscreen", on: true });
      await settle(
        { fullscreen: true, size: { width: 1920, height: 1080 } },
        "full screen",
      );
      await op({ op: "fullscreen", on: false });
      await settle(
        { fullscreen: false, size: { width: 900, height: 640 } },
        "restored from full screen",
      );
    });

    test("a fixed-size window keeps its size; keep-above reaches the window manager", async () => {
      await op({ op: "resizable", on: false });
      await settle({ resizable: false }, "fixed size");
      // Give GTK a moment to apply what a snap back would do, then look again.
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.deepEqual((await state()).size, { width: 900, height: 640 });
      await op({ op: "resizable", on: true });
      await settle({ resizable: true }, "resizable again");

      await op({ op: "above", on: true });
      assert.equal((await state()).alwaysOnTop, true);
      await waitFor(
        async () => (await netWmState()).includes("_NET_WM_STATE_ABOVE"),
        { what: "ABOVE at the WM" },
      );
      await op({ op: "above", on: false });
      assert.equal((await state()).alwaysOnTop, false);
      await waitFor(
        async () => !(await netWmState()).includes("_NET_WM_STATE_ABOVE"),
        { what: "ABOVE cleared" },
      );
    });

    test("unminimize brings a minimized window back", async () => {
      const [id] = await env.visibleWindows(TITLE);
      await env.x("xdotool", ["windowminimize", id]);
      await waitFor(
        async () => {
          const { stdout } = await env.x("xprop", ["-id", id, "_NET_WM_STATE"]);
          return stdout.includes("_NET_WM_STATE_HIDDEN");
        },
        { what: "minimized" },
      );
      await op({ op: "unminimize" });
      await waitFor(
        async () => (await env.visibleWindows(TITLE)).length === 1,
        { what: "unminimized" },
      );
    });

    test("at scale factor 2 geometry is reported in physical pixels", async () => {
      const scaled = await env.launch(HOST, [], { GDK_SCALE: "2" });
      const session = await env.attach(scaled);
      try {
        await env.waitForPage(session, "Main page");
        // 800 logical pixels wide; 600 high would not fit, so the manager caps the height.
        const now = await settle(
          { visible: true, scale: 2 },
          "the scaled window",
          session,
        );
        assert.equal(now.size.width, 1600);
        assert.ok(
          now.size.height <= 1080 && now.size.height % 2 === 0,
          JSON.stringify(now.size),
        );
        assert.equal(now.monitor.width, 1920);
        assert.equal(now.monitor.height, 1080);
        assert.equal(now.monitor.scale, 2);
        assert.equal(
          await session.execute("return window.devicePixelRatio;"),
          2,
        );
        await op({ op: "move", x: 300, y: 200 }, session);
        await op({ op: "resize", width: 1000, height: 700 }, session);
        await settle(
          { position: { x: 300, y: 200 }, size: { width: 1000, height: 700 } },
          "scaled geometry",
          session,
        );
      } finally {
        scaled.signal("SIGTERM");
        await scaled.wait();
        await session.process.stop();
      }
    });
  },
);
