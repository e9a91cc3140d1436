// Launching the real program while it runs: the later process hands its
// arguments to the first one and ends with status 0; the first one brings its
// window forward and routes a checkout link to the page. Also the program's
// own launch by a link, and the desktop entry that makes skivra:// links
// start it.
import { execFile } from "node:child_process";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, freePort } from "../desktop/desktop_env.mjs";
import {
  MAIN_TITLE,
  SKIVRA,
  activeWindow,
  invoke,
  launchAgain,
  mainWindowId,
  record,
  recorded,
  settled,
  spawnTracked,
  startFirst,
  userEnv,
  waitFor,
} from "./launch_env.mjs";

const run = promisify(execFile);
const root = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../..",
);
const CHECKOUT_EVENT = "checkout-deep-link";

const take = async (driver) =>
  invoke(driver, "take_pending_checkout_deep_link");
const pageAt = async (driver) =>
  driver.execute("return location.pathname + location.search;");

describe(
  "second launch",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let ctx;

    before(async () => {
      ctx = await startFirst();
      await record(ctx.driver, CHECKOUT_EVENT);
    });

    after(async () => {
      await ctx?.env.stop();
    });

    test("without arguments it shows and focuses the hidden window, and ends with 0", async () => {
      const { env } = ctx;
      await env.closeRequest(MAIN_TITLE); // closing only hides the main window
      await waitFor(
        async () => (await env.visibleWindows(MAIN_TITLE)).length === 0,
        {
          what: "the window to hide",
        },
      );
      const second = await launchAgain(ctx, []);
      assert.equal(second.code, 0, second.output);
      const [shown] = await waitFor(
        async () => {
          const ids = await env.visibleWindows(MAIN_TITLE);
          return ids.length === 1 ? ids : undefined;
        },
        { what: "the window to come back" },
      );
      await waitFor(async () => (await activeWindow(env)) === shown, {
        what: "the focus",
      });
      assert.ok(ctx.app.running, "the first instance carries on");
    });

    test("a checkout link reaches the page once, with its exact text, and leads to its return path", async () => {
      const url = "skivra://checkout-return?return_to=%2Fhome";
      const second = await launchAgain(ctx, [url]);
      assert.equal(second.code, 0, second.output);
      const events = await waitFor(
        async () => {
          const list = await recorded(ctx.driver, CHECKOUT_EVENT);
          return list.length > 0 ? list : undefined;
        },
        { what: "the checkout event" },
      );
      assert.deepEqual(events, [url]);
      await waitFor(async () => (await pageAt(ctx.driver)) === "/home", {
        what: "the page at /home",
      });
      // The page took the shell's copy after handling the event.
      await waitFor(async () => (await take(ctx.driver)).value === null, {
        what: "an empty slot",
      });
    });

    test("two links or other arguments route nothing; the hand-overs keep their order", async () => {
      const before = (await recorded(ctx.driver, CHECKOUT_EVENT)).length;
      for (const args of [
        ["skivra://checkout-return", "skivra://checkout-cancel"],
        ["--new-window"],
        ["skivra://checkout-returned"],
        ["SKIVRA://checkout-cancel#case"],
      ]) {
        const second = await launchAgain(ctx, args);
        assert.equal(second.code, 0, `${args}: ${second.output}`);
      }
      // Only the last launch carried a checkout link (its scheme is lower-cased).
      const events = await waitFor(
        async () => {
          const list = await recorded(ctx.driver, CHECKOUT_EVENT);
          return list.length > before ? list.slice(before) : undefined;
        },
        { what: "the last launch's event" },
      );
      assert.deepEqual(events, ["skivra://checkout-cancel#case"]);
      assert.deepEqual(await ctx.env.visibleWindows(MAIN_TITLE), [
        await mainWindowId(ctx.env),
      ]);
    });

    test("a link opened through the desktop entry reaches the running instance", async () => {
      const { env, user } = ctx;
      const installed = await run(
        path.join(root, "scripts/install-desktop-entry"),
        [SKIVRA],
        {
          env: { ...process.env, ...user },
        },
      );
      assert.match(installed.stdout, /handles skivra:\/\/ links/);
      const query = await run("gio", ["mime", "x-scheme-handler/skivra"], {
        env: { ...process.env, ...user },
      });
      assert.match(
        query.stdout,
        /Default application for .x-scheme-handler\/skivra.: io\.skivra\.desktop/,
      );

      const before = (await recorded(ctx.driver, CHECKOUT_EVENT)).length;
      const url = "skivra://checkout-cancel?from=%E2%9C%93";
      // gio starts the program from the entry within gio's process group, which
      // the environment ends at the close should the program not hand over.
      const gio = spawnTracked(env, "gio", ["open", url], env.baseEnv(user));
      assert.equal(await gio.exited, 0, gio.output());
      const events = await waitFor(
        async () => {
          const list = await recorded(ctx.driver, CHECKOUT_EVENT);
          return list.length > before ? list.slice(before) : undefined;
        },
        { what: "the event from the opened link" },
      );
      assert.deepEqual(events, [url]);
    });
  },
);

// The page takes the launch's own link at start and follows it; whether it
// stays there races with the entry page's own redirect, so only the shell's
// side is checked here: the program opened for a link through the desktop
// entry is the running instance, and the link it kept has been taken.
describe(
  "launch by a link",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let user;
    let driver;

    before(async () => {
      env = await DesktopEnv.start({ windowManager: true });
      user = await userEnv(await env.tempDir());
      await run(path.join(root, "scripts/install-desktop-entry"), [SKIVRA], {
        env: { ...process.env, ...user },
      });
      // Started by gio from the desktop entry, with the driver's opt-in.
      const inspectorPort = await freePort();
      const gio = spawnTracked(
        env,
        "gio",
        [
          "open",
          "skivra://checkout-return/?return_to=%2Fhome%3Ffrom%3Dlink#done",
        ],
        env.baseEnv({
          ...user,
          SKIVRA_AUTOMATION: "1",
          WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
        }),
      );
      assert.equal(await gio.exited, 0, gio.output());
      driver = await env.attach({ inspectorPort, running: true, output: "" });
      await settled(driver);
    });

    after(async () => {
      await driver?.deleteSession().catch(() => undefined);
      await env?.stop();
    });

    test("the program opened for a link runs as the first instance; its link was taken", async () => {
      // The link's return path wins over the entry route's own start page.
      await waitFor(
        async () =>
          (await driver.execute("return location.pathname + location.search;")) === "/home?from=link",
        { what: "the checkout link's return path" },
      );
      assert.deepEqual(
        await invoke(driver, "take_pending_checkout_deep_link"),
        {
          ok: true,
          value: null,
        },
      );
      const later = await launchAgain({ env, user }, []);
      assert.equal(later.code, 0, later.output);
    });
  },
);
