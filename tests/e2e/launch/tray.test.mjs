// The tray of the real program as a desktop's StatusNotifier host sees it:
// a stand-in watcher on a private session bus registers the item; its menu
// is read and clicked over D-Bus, as a panel would.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { MAIN_TITLE, SKIVRA, waitFor } from "./launch_env.mjs";
import { startWithTray } from "./tray_env.mjs";

const STATUS_EVENT = "desktop-updater-status";

describe("tray", { skip: !SKIVRA && "SKIVRA_BINARY is not set" }, () => {
  let ctx;
  let item;
  let tool;

  const menu = async () =>
    JSON.parse(await tool("menu", item.service, item.path));
  const labels = async () =>
    (await menu()).map((e) => (e.type === "separator" ? "---" : e.label));
  const sendStatus = (status) =>
    ctx.driver.run(
      "return window.__SKIVRA_IPC__.emit(args[0], args[1]);",
      STATUS_EVENT,
      status,
    );

  before(async () => {
    ({ ctx, item, tool } = await startWithTray());
  });

  after(async () => {
    await ctx?.env.stop();
  });

  test("the item carries the product name and the menu of the running version", async () => {
    const props = JSON.parse(await tool("item", item.service, item.path));
    assert.equal(props.Id, "main-tray");
    assert.equal(props.Title, "Skivra");
    assert.equal(props.Status, "Active");
    const entries = await menu();
    assert.deepEqual(await labels(), [
      "Current version: 1.18.0",
      "Latest version: Waiting to check",
      "---",
      "Show Skivra AI",
      "Quit Skivra AI",
    ]);
    assert.deepEqual(
      entries.map((e) => e.enabled),
      [false, false, true, true, true],
    );
  });

  test("update status events change the version lines; malformed ones change nothing", async () => {
    const status = {
      currentVersion: "1.18.0",
      latestVersion: "1.19.0",
      state: "downloading",
      downloadProgress: 37,
    };
    assert.deepEqual(await sendStatus(status), { ok: true, value: null });
    await waitFor(
      async () => (await labels())[1] === "Latest version: 1.19.0 (37%)",
      {
        what: "the progress line",
      },
    );
    await sendStatus({ ...status, state: "ready", downloadProgress: "100" });
    await sendStatus({ currentVersion: "", latestVersion: "", state: "error" });
    await sendStatus({
      ...status,
      currentVersion: "",
      state: "installing",
      downloadProgress: 100,
    });
    await waitFor(
      async () => {
        const now = await labels();
        return (
          now[0] === "Current version: -" &&
          now[1] === "Latest version: 1.19.0 (100%, Installing)"
        );
      },
      { what: "the installing lines" },
    );
  });

  test("Show brings the hidden window back; Quit ends the program with status 0", async () => {
    const { env } = ctx;
    await env.closeRequest(MAIN_TITLE);
    await waitFor(
      async () => (await env.visibleWindows(MAIN_TITLE)).length === 0,
      {
        what: "the window to hide",
      },
    );
    await tool("click", item.service, item.path, "Show Skivra AI");
    await waitFor(
      async () => (await env.visibleWindows(MAIN_TITLE)).length === 1,
      {
        what: "the window to come back",
      },
    );

    await env.closeRequest(MAIN_TITLE);
    await waitFor(
      async () => (await env.visibleWindows(MAIN_TITLE)).length === 0,
      {
        what: "the window to hide again",
      },
    );
    await tool("click", item.service, item.path, "Quit Skivra AI");
    const end = await ctx.app.wait(10000);
    assert.deepEqual(
      { code: end.code, signal: end.signal },
      { code: 0, signal: null },
    );
  });
});
