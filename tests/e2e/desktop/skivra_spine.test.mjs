// The real desktop program with its embedded site, driven through
// WebKitWebDriver under Xvfb: the entry route in every locale, commands
// from the page, close-to-hide, and an orderly end on SIGTERM.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, invokeFromPage, waitFor } from "./desktop_env.mjs";

const SKIVRA = process.env.SKIVRA_BIN;
const TITLE = "Skivra AI";
const LOCALES = ["", "de", "fr", "es", "it"];

describe("skivra spine", { skip: !SKIVRA && "SKIVRA_BIN is not set" }, () => {
  let env;
  let app;
  let driver;

  before(async () => {
    env = await DesktopEnv.start();
    const home = await env.tempDir();
    // A private home: web data, config and caches of this run only.
    app = await env.launch(SKIVRA, [], {
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_CACHE_HOME: path.join(home, "cache"),
    });
    driver = await env.attach(app);
  });

  after(async () => {
    await env?.stop();
  });

  const invoke = (cmd, args) => invokeFromPage(driver, cmd, args);

  // The entry route's document finished loading (the front end then moves
  // on to /login or /home inside the same document).
  // A document finished loading: `url` for a navigation (the entry route's
  // front end then moves on to /login or /home inside the same document),
  // or any URL for a reload.
  const loaded = (url, type = "navigate") =>
    waitFor(
      async () => {
        const [name, kind, loadEnd, ready] = await driver.execute(
          "const n = performance.getEntriesByType('navigation')[0];" +
            "return [n && n.name, n && n.type, n && n.loadEventEnd, document.readyState];",
        );
        return (
          (url === undefined || name === url) &&
          kind === type &&
          loadEnd > 0 &&
          ready === "complete"
        );
      },
      { what: `the ${type} of ${url || "the page"}` },
    );

  test("the launch record is handed out once per process, not per page", async (t) => {
    // The window opened on the entry route by itself.
    await loaded("app://localhost/app/desktop");
    const first = await driver.run(`
      const record = await window.__SKIVRA_IPC__.invoke("take_desktop_launch_info");
      return record === null ? null : { keys: Object.keys(record), record };`);
    assert.equal(first.ok, true, JSON.stringify(first));
    if (first.value === null) {
      // The front end's launch report asks at start and may have taken it
      // before this session attached; the record itself is then its own.
      t.diagnostic("the front end's launch report took the record at start");
    } else {
      const { keys, record } = first.value;
      assert.deepEqual(keys, [
        "appVersion",
        "appIdentifier",
        "distributionChannel",
        "operatingSystem",
        "architecture",
      ]);
      assert.equal(record.appVersion, "1.18.0");
      assert.equal(record.appIdentifier, "io.skivra");
      assert.equal(record.distributionChannel, "microsoft_store");
      assert.ok(record.operatingSystem && record.architecture);
    }

    assert.deepEqual(await invoke("take_desktop_launch_info"), {
      ok: true,
      value: null,
    });
    // The entry route goes on to sign-in by itself; a reload issued while
    // that navigation is still under way can be superseded by it.
    await waitFor(
      async () =>
        (await driver.execute("return location.pathname;")).endsWith("/login"),
      { what: "the entry route's hand-over to /login" },
    );
    await driver.refresh();
    await loaded(undefined, "reload");
    assert.deepEqual(await invoke("take_desktop_launch_info"), {
      ok: true,
      value: null,
    });
  });

  test("the entry route loads in every locale with the IPC object", async () => {
    for (const locale of LOCALES) {
      const route = `${locale ? `/${locale}` : ""}/app/desktop`;
      const url = `app://localhost${route}`;
      await driver.navigate(url);
      await loaded(url);
      // The document is the page generated for this route: its payload
      // address names the route (the root page would name "/").
      const seen = await driver.execute(
        `const data = document.getElementById("__NUXT_DATA__");
         return {
           flag: window.__SKIVRA_DESKTOP__,
           ipc: typeof window.__SKIVRA_IPC__.invoke,
           payload: data ? data.dataset.src.split("?")[0] : null,
         };`,
      );
      assert.deepEqual(
        seen,
        { flag: true, ipc: "function", payload: `${route}/_payload.json` },
        route,
      );
    }
  });

  test("commands reject with their plain texts", async () => {
    const cases = [
      [
        "Take_desktop_launch_info",
        undefined,
        "Command Take_desktop_launch_info not found",
      ],
      [
        "set_desktop_audio_capture_source_muted",
        { source: "system", muted: "true" },
        'invalid args `muted` for command `set_desktop_audio_capture_source_muted`: invalid type: string "true", expected a boolean',
      ],
      [
        "set_desktop_audio_capture_source_muted",
        { muted: true },
        "invalid args `source` for command `set_desktop_audio_capture_source_muted`: missing required key `source`",
      ],
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await invoke(cmd, args), { ok: false, error }, cmd);
    }
    // Arguments that are not an object are refused with a text naming the command.
    for (const args of ["system", [true], 5, true]) {
      const result = await invoke(
        "set_desktop_audio_capture_source_muted",
        args,
      );
      assert.equal(result.ok, false, JSON.stringify(args));
      assert.match(
        result.error,
        /^invalid args `source` for command `set_desktop_audio_capture_source_muted`: invalid type: .+, expected an argument map$/,
      );
    }
    const bare = await invoke("take_pending_checkout_deep_link", [1]);
    assert.equal(bare.ok, false);
    assert.match(
      bare.error,
      /^invalid args for command `take_pending_checkout_deep_link`: .*expected an argument map$/,
    );
  });

  test("closing the window hides it; the program lives on and ends with 0 on SIGTERM", async () => {
    await waitFor(async () => (await env.visibleWindows(TITLE)).length === 1, {
      what: "the window on screen",
    });
    await env.closeRequest(TITLE);
    await waitFor(async () => (await env.visibleWindows(TITLE)).length === 0, {
      what: "the window to hide",
    });
    assert.equal(app.running, true);
    assert.equal(
      await driver.execute("return document.visibilityState;"),
      "hidden",
    );
    assert.deepEqual(await invoke("take_pending_checkout_deep_link"), {
      ok: true,
      value: null,
    });

    app.signal("SIGTERM");
    assert.deepEqual(await app.wait(), { code: 0, signal: null });
  });
});
