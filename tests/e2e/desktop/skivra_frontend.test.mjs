// The front end inside the real desktop program (Xvfb, WebKitWebDriver): host
// detection, the entry route's locale and target, the launch report sent once
// per process, and autostart turned on by default with its XDG entry written.
//
// The embedded build's local profile sends analytics to 127.0.0.1:8787; a
// stand-in collector listens there to see what the program reports.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, waitFor } from "./desktop_env.mjs";

const SKIVRA = process.env.SKIVRA_BIN;
const COLLECTOR_PORT = 8787;

// Records analytics posts and answers everything else like a service that
// knows no session, with the CORS answers the app origin needs.
async function startCollector() {
  const events = [];
  const server = http.createServer((req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": req.headers.origin || "*",
      "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
      "Access-Control-Allow-Headers":
        req.headers["access-control-request-headers"] || "content-type",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.url === "/api/analytics/track") {
        try {
          events.push(JSON.parse(body));
        } catch {
          // not JSON: not an event
        }
        res
          .writeHead(200, { ...cors, "content-type": "application/json" })
          .end("{}");
        return;
      }
      res.writeHead(401, { ...cors, "content-type": "application/json" });
      res.end(JSON.stringify({ code: 401, msg: "no session", data: null }));
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", (error) =>
      reject(
        new Error(
          `port ${COLLECTOR_PORT} is taken (a skivra-server from "make run"?): ${error.message}`,
        ),
      ),
    );
    server.listen(COLLECTOR_PORT, "127.0.0.1", resolve);
  });
  // Idle keep-alive connections would hold close() open.
  const close = () =>
    new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    });
  return { events, close };
}

describe(
  "the front end in the desktop program",
  { skip: !SKIVRA && "SKIVRA_BIN is not set" },
  () => {
    let env;
    let app;
    let driver;
    let collector;
    let home;

    before(async () => {
      collector = await startCollector();
      env = await DesktopEnv.start();
      home = await env.tempDir();
      app = await env.launch(SKIVRA, [], {
        HOME: home,
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        LANG: "de_AT.UTF-8",
        LANGUAGE: "de_AT:en_US",
      });
      driver = await env.attach(app);
    });

    after(async () => {
      await env?.stop();
      await collector?.close();
    });

    const location = () =>
      driver.execute("return location.pathname + location.search;");
    const storage = (key) =>
      driver.execute("return localStorage.getItem(arguments[0]);", [key]);
    const text = () =>
      driver.execute("return document.body ? document.body.innerText : '';");

    test("the entry route picks the locale from the browser languages and goes to sign-in", async () => {
      // The web view reports the languages it was given; the entry route maps
      // the first one that names a locale (by its base language) to that locale.
      const languages = await driver.execute(
        "return navigator.languages.length ? [...navigator.languages] : [navigator.language];",
      );
      const base =
        languages
          .map((l) => l.toLowerCase().split("-")[0])
          .find((l) => ["en", "de", "fr", "es", "it"].includes(l)) ?? "en";
      const want = base === "en" ? "/login" : `/${base}/login`;
      await waitFor(async () => (await location()) === want, {
        what: `${want} (browser languages ${JSON.stringify(languages)})`,
      });
      // Cookies do not persist on the app scheme; the choice is kept in local storage.
      assert.equal(await storage("i18n_redirected"), base);
    });

    test("a stored session goes home in the remembered locale, with the query carried", async () => {
      await driver.execute(
        "localStorage.setItem('jwt-token', 'stored'); localStorage.setItem('i18n_redirected', 'fr');",
      );
      await driver.navigate("app://localhost/app/desktop?handoff=k-42&n=1");
      await waitFor(
        async () => (await location()) === "/fr/home?handoff=k-42&n=1",
        {
          what: "/fr/home with the query",
        },
      );
      await driver.execute("localStorage.removeItem('jwt-token');");
    });

    test("the launch report is sent once per process", async () => {
      // Other programs on this machine may report to the same address; events
      // of this process after the reload carry a workspace token of its own.
      const MARK = "frontend-e2e-mark";
      const opened = (mark) =>
        collector.events.filter(
          (e) =>
            e.type === "track" &&
            e.payload?.name === "desktop_app_opened" &&
            (mark === undefined ||
              e.payload.properties?.workspace_token === mark),
        );
      await waitFor(() => opened().length >= 1, {
        what: "desktop_app_opened",
        timeout: 20000,
      }).catch((error) => {
        const seen = collector.events.map((e) => e.payload?.name ?? e.type);
        throw new Error(
          `${error.message}; events seen: ${JSON.stringify(seen)}`,
        );
      });
      const { properties } = opened()[0].payload;
      assert.equal(properties.platform, "desktop");
      assert.equal(properties.app_identifier, "io.skivra");
      assert.equal(typeof properties.app_version, "string");
      assert.ok(properties.operating_system && properties.architecture);
      // Read from the application facility; null when it cannot be read.
      assert.ok("bundle_type" in properties);

      // A page loaded later in the same process finds nothing left to report.
      await driver.execute(
        "localStorage.setItem('current-workspace-token', arguments[0]);",
        [MARK],
      );
      await driver.navigate("app://localhost/app/desktop");
      await waitFor(async () => (await location()).endsWith("/login"), {
        what: "/login again",
      });
      await new Promise((r) => setTimeout(r, 2000));
      assert.deepEqual(
        await driver.run(
          "return window.__SKIVRA_IPC__.invoke('take_desktop_launch_info');",
        ),
        {
          ok: true,
          value: null,
        },
      );
      assert.equal(opened(MARK).length, 0);
      await driver.execute(
        "localStorage.removeItem('current-workspace-token');",
      );
    });

    test("autostart is on by default with its entry written, and the settings card turns it off", async () => {
      const entry = path.join(home, "config", "autostart", "io.skivra.desktop");
      await waitFor(() => existsSync(entry), { what: entry });
      await waitFor(
        async () =>
          (await storage("desktop-autostart-preference")) === "enabled",
        {
          what: "the stored preference",
        },
      );

      // The desktop host is detected: the settings show the Desktop group and the card.
      await driver.navigate("app://localhost/settings/desktop/general");
      await waitFor(async () => (await text()).includes("Launch at Startup"), {
        what: "the card",
      });
      assert.match(await text(), /Desktop[\s\S]*General/);
      await waitFor(
        async () =>
          driver.execute(
            "const s = document.querySelector('[data-testid=launch-at-startup-switch]'); return s && s.getAttribute('aria-checked') === 'true' && !s.disabled;",
          ),
        { what: "the switch showing on" },
      );
      await driver.execute(
        "document.querySelector('[data-testid=launch-at-startup-switch]').click();",
      );
      await waitFor(
        async () => (await text()).includes("Launch at startup disabled"),
        { what: "the toast" },
      );
      await waitFor(() => !existsSync(entry), { what: "the entry removed" });
      assert.equal(await storage("desktop-autostart-preference"), "disabled");
    });

    test("figures: loading /home in the desktop app", async (t) => {
      const samples = [];
      for (let i = 0; i < 3; i++) {
        await driver.navigate("app://localhost/home");
        const ms = await waitFor(
          () =>
            driver.execute(
              "const n = performance.getEntriesByType('navigation')[0];" +
                "const title = document.querySelector('[data-testid=page-title]');" +
                "return n && n.loadEventEnd > 0 && title && title.textContent === 'Home' ? [n.domInteractive, n.loadEventEnd, performance.now()] : false;",
            ),
          { what: "/home rendered", interval: 10 },
        );
        samples.push(ms.map((v) => Math.round(v)));
      }
      t.diagnostic(
        `figure: desktop /home (domInteractive, loadEventEnd, page title seen) ms: ${samples.map((s) => s.join("/")).join(", ")}`,
      );
      assert.equal(samples.length, 3);
    });
  },
);
