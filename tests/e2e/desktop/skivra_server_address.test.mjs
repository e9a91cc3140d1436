// The desktop program pointed at a shared skivra-server: SKIVRA_SERVER_URL
// reaches the front end, whose API and analytics then go to that server; an
// address saved on the desktop settings page wins after the next start of the
// page. Two real servers on ephemeral ports, the program under Xvfb.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  cleanup as stopServers,
  collected,
  startServer,
} from "../browser/browser_env.mjs";
import { DesktopEnv, waitFor } from "./desktop_env.mjs";

const SKIVRA = process.env.SKIVRA_BIN;

describe(
  "the desktop program on a shared server",
  { skip: !SKIVRA && "SKIVRA_BIN is not set" },
  () => {
    let env;
    let driver;
    let named; // the server SKIVRA_SERVER_URL names
    let chosen; // the server saved on the settings page

    before(async () => {
      named = await startServer();
      chosen = await startServer();
      env = await DesktopEnv.start();
      const home = await env.tempDir();
      const app = await env.launch(SKIVRA, [], {
        HOME: home,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        // Upper case and a trailing "/": the program hands on the origin.
        SKIVRA_SERVER_URL: `${named.url.replace("http", "HTTP")}/`,
      });
      driver = await env.attach(app);
    });

    after(async () => {
      await env?.stop();
      await stopServers();
    });

    const apiBase = () =>
      driver.execute(
        "const root = document.querySelector('#__nuxt');" +
          "return root && root.__vue_app__ ? root.__vue_app__.config.globalProperties.$config.public.apiBase : null;",
      );

    test("the environment variable's server gets the API and analytics", async () => {
      assert.deepEqual(
        await driver.run(
          "return window.__SKIVRA_IPC__.invoke('desktop_server_url');",
        ),
        { ok: true, value: named.url },
      );
      await waitFor(async () => (await apiBase()) === named.url, {
        what: `apiBase ${named.url}`,
      });
      // The launch report is the program's first analytics event.
      await waitFor(
        async () =>
          (await collected(named.url, "desktop_app_opened")).length === 1,
        { what: "desktop_app_opened at the named server", timeout: 20000 },
      );
      assert.equal(
        (await collected(chosen.url, "desktop_app_opened")).length,
        0,
      );
    });

    test("an address saved on the settings page wins from the next start of the page", async () => {
      await driver.execute(
        "localStorage.setItem('server-address', arguments[0]);",
        [chosen.url],
      );
      await driver.navigate("app://localhost/app/desktop");
      await waitFor(async () => (await apiBase()) === chosen.url, {
        what: `apiBase ${chosen.url}`,
      });
      // An unusable saved value falls back to the environment variable.
      await driver.execute(
        "localStorage.setItem('server-address', 'https://x.example/api');",
      );
      await driver.navigate("app://localhost/app/desktop");
      await waitFor(async () => (await apiBase()) === named.url, {
        what: `apiBase back at ${named.url}`,
      });
    });
  },
);
