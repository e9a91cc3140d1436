// The desktop program pointed at a shared skivra-server: SKIVRA_SERVER_URL
// reaches the front end, whose API and analytics then go to that server; an
// address saved on the desktop settings page wins from the next start, for
// the page and for the program's own Google sign-in alike. Two real servers
// on ephemeral ports, the program under Xvfb, the system browser a recorder.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  cleanup as stopServers,
  collected,
  startServer,
} from "../browser/browser_env.mjs";
import { recordingHandler } from "../services/services_env.mjs";
import { DesktopEnv, waitFor } from "./desktop_env.mjs";

const SKIVRA = process.env.SKIVRA_BIN;

describe(
  "the desktop program on a shared server",
  { skip: !SKIVRA && "SKIVRA_BIN is not set" },
  () => {
    let env;
    let handler; // the system browser: records the addresses it is asked to open
    let userEnv;
    let savedFile;
    let app;
    let driver;
    let named; // the server SKIVRA_SERVER_URL names
    let chosen; // the server saved on the settings page

    // (Re)starts the program on the same user folders.
    async function start() {
      if (driver) {
        await driver.process.stop();
        await app.stop();
      }
      app = await env.launch(SKIVRA, [], userEnv);
      driver = await env.attach(app);
    }

    before(async () => {
      named = await startServer();
      chosen = await startServer();
      env = await DesktopEnv.start();
      const dir = await env.tempDir();
      handler = await recordingHandler(dir, ["http", "https"]);
      userEnv = {
        ...handler.env,
        XDG_CACHE_HOME: path.join(dir, "cache"),
        // Upper case and a trailing "/": the program hands on the origin.
        SKIVRA_SERVER_URL: `${named.url.replace("http", "HTTP")}/`,
      };
      savedFile = path.join(
        handler.env.XDG_CONFIG_HOME,
        "io.skivra",
        "server-address",
      );
      await start();
    });

    after(async () => {
      await env?.stop();
      await stopServers();
    });

    // {ok, value} or {ok: false, error} as the command answered.
    const invoke = (command, args = {}) =>
      driver.run(
        "return window.__SKIVRA_IPC__.invoke(args[0], args[1]);",
        command,
        args,
      );

    const apiBase = () =>
      driver.execute(
        "const root = document.querySelector('#__nuxt');" +
          "return root && root.__vue_app__ ? root.__vue_app__.config.globalProperties.$config.public.apiBase : null;",
      );

    // The address the program's Google sign-in sends the browser to.
    async function consentPageOrigin() {
      const seen = (await handler.opened()).length;
      await driver.run(
        "window.__SKIVRA_IPC__.invoke('google_oauth_desktop', { clientId: 'skivra-local' })" +
          ".catch(() => {}); return true;",
      );
      const runs = await waitFor(
        async () => {
          const list = await handler.opened();
          return list.length > seen ? list : undefined;
        },
        { what: "the browser to be asked to open the consent page" },
      );
      assert.deepEqual(await invoke("cancel_google_oauth_desktop"), {
        ok: true,
        value: true,
      });
      return new URL(runs[seen][0]).origin;
    }

    test("the environment variable's server gets the API, analytics and sign-in", async () => {
      assert.deepEqual(await invoke("desktop_server_url"), {
        ok: true,
        value: named.url,
      });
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
      assert.equal(await consentPageOrigin(), named.url);
    });

    test("a saved address wins from the next start, for the page and the program's sign-in", async () => {
      assert.deepEqual(
        await invoke("save_desktop_server_url", { url: `${chosen.url}/` }),
        { ok: true, value: chosen.url },
      );
      assert.deepEqual(
        await invoke("save_desktop_server_url", { url: `${chosen.url}/x` }),
        {
          ok: false,
          error:
            "the server address must be an origin only, without user, path, query or fragment",
        },
      );
      // This run keeps its server.
      assert.deepEqual(await invoke("desktop_server_url"), {
        ok: true,
        value: named.url,
      });

      await start();
      assert.deepEqual(await invoke("desktop_saved_server_url"), {
        ok: true,
        value: chosen.url,
      });
      await waitFor(async () => (await apiBase()) === chosen.url, {
        what: `apiBase ${chosen.url}`,
      });
      assert.equal(await consentPageOrigin(), chosen.url);
    });

    test("an unusable saved file falls back to the environment variable", async () => {
      await mkdir(path.dirname(savedFile), { recursive: true });
      await writeFile(savedFile, "https://x.example/api\n");
      await start();
      await waitFor(async () => (await apiBase()) === named.url, {
        what: `apiBase back at ${named.url}`,
      });
      assert.match(
        app.output,
        /server-address: the server address must be an origin only/,
      );
      assert.equal(await consentPageOrigin(), named.url);
    });
  },
);
