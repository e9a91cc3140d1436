// The front end in Chromium against a real skivra-server: routes in every
// locale, the two regions, signed-out and signed-in frames, the sign-in toast,
// the workspace switch, the 404 page and the analytics events.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { brotliCompressSync, constants } from "node:zlib";

import {
  cleanup,
  launchBrowser,
  readyPath,
  serveRegionSites,
  signIn,
  startServer,
} from "./browser_env.mjs";

const LOCALES = ["en", "de", "fr", "es", "it"];

// The sidebar exists twice (the panel and its small-screen menu): only the visible one counts.
const SWITCHER = '[data-testid="workspace-switcher"]:visible';
const NAV_LINKS = '[data-testid="dashboard-nav"]:visible a';

async function titled(page, title) {
  await page
    .waitForFunction((t) => document.title === t, title, { timeout: 5000 })
    .catch(() => undefined);
  return page.title();
}

let server;
let sites; // region -> static host of a build for that region
let context;

before(async () => {
  server = await startServer();
  sites = await serveRegionSites(server.url);
  context = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(cleanup);

async function open(site, path, { token, storage = {}, setup } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(
    ([t, extra]) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.clear();
      if (t) localStorage.setItem("jwt-token", t);
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [token ?? null, storage],
  );
  await setup?.(page);
  await page.goto(`${site.url}${path}`);
  return { page, errors };
}

describe("skivra-server serves the embedded build", () => {
  it("answers pages per locale, deep paths with the client shell and the messages", async () => {
    const get = (path) =>
      fetch(`${server.url}${path}`, { headers: { accept: "text/html" } });
    const de = await get("/de/home");
    assert.equal(de.status, 200);
    assert.match(await de.text(), /<html[^>]*lang="de"/);
    const deep = await (await get("/file/abc")).text();
    assert.match(deep, /<div id="__nuxt"[^>]*><\/div>/);
    const entry = await (await get("/app/desktop")).text();
    assert.match(entry, /<title>Skivra AI<\/title>/);
  });
});

describe("routes", () => {
  const everyPage = [
    ["/home", "Home - Skivra AI"],
    ["/chat", "Chat - Skivra AI"],
    ["/space/my", "My space - Skivra AI"],
    ["/space/shared", "Shared space - Skivra AI"],
    ["/people", "People - Skivra AI"],
    ["/companies", "Companies - Skivra AI"],
    ["/file/t1", "Meeting - Skivra AI"],
    ["/space/teamspace/ts1/folder/f1", "Folder - Skivra AI"],
    ["/settings/preference", "Preference - Skivra AI"],
    ["/settings/profile", "Profile - Skivra AI"],
    ["/settings/calendar", "Calendar - Skivra AI"],
    ["/settings/integrations", "Integrations - Skivra AI"],
    ["/settings/workspace/teamspaces", "Teamspaces - Skivra AI"],
    ["/settings/desktop/general", "General - Skivra AI"],
    ["/login", "Sign In - Skivra AI"],
    ["/desktop-authorize", "Opening Skivra..."],
    ["/checkout/result", "Payment result - Skivra AI"],
    ["/checkout/cancel", "Payment cancelled - Skivra AI"],
    // In a browser the pricing page opens normally (the desktop host sends it out).
    ["/pricing", "Pricing - Skivra AI"],
  ];

  // Account settings send guests to sign-in, so they are opened signed in.
  const needsSession = (path) =>
    /^(\/[a-z]{2})?\/settings\/(?!desktop\/)/.test(path);

  it("opens every application page of the default locale", async () => {
    const { token } = await signIn(server.url, "routes@example.test");
    for (const [path, title] of everyPage) {
      const { page, errors } = await open(sites.us, path, {
        token: needsSession(path) ? token : undefined,
      });
      assert.equal(await readyPath(page), path, path);
      assert.equal(await titled(page, title), title, path);
      assert.deepEqual(errors, [], path);
      await page.close();
    }
  });

  const localized = {
    de: ["Startseite", "Präferenzen", "Seite nicht gefunden"],
    fr: ["Accueil", "Préférences", "Page introuvable"],
    es: ["Inicio", "Preferencias", "Página no encontrada"],
    it: ["Home", "Preferenze", "Pagina non trovata"],
  };

  for (const code of LOCALES.slice(1)) {
    it(`opens pages, a deep path and the 404 page in "${code}"`, async () => {
      const [home, preference, notFound] = localized[code];
      const { token } = await signIn(server.url, `routes-${code}@example.test`);
      for (const [path, title] of [
        [`/${code}/home`, `${home} - Skivra AI`],
        [`/${code}/settings/preference`, `${preference} - Skivra AI`],
        [`/${code}/chat/c1`, "Chat - Skivra AI"],
      ]) {
        const { page } = await open(sites.us, path, {
          token: needsSession(path) ? token : undefined,
        });
        assert.equal(await readyPath(page), path);
        assert.equal(await titled(page, title), title);
        assert.equal(
          await page.evaluate(() => document.documentElement.lang),
          code,
        );
        await page.close();
      }
      const { page } = await open(sites.us, `/${code}/no/such/page`);
      await page
        .locator('[data-testid="error-status"]', { hasText: "404" })
        .waitFor();
      await page.getByText(notFound).waitFor();
      await page.close();
    });
  }

  it("moves between pages in the application with the readiness marker following", async () => {
    const { page } = await open(sites.us, "/de/home");
    assert.equal(await readyPath(page), "/de/home");
    await page.locator(NAV_LINKS, { hasText: "Chat" }).click();
    await page.waitForURL(/\/de\/chat$/);
    assert.equal(await readyPath(page), "/de/chat");
    await page.close();
  });

  it("paints the dark colour mode before the application starts", async () => {
    const page = await context.newPage();
    await page.emulateMedia({ colorScheme: "dark" });
    let classAtLoad = "";
    page.on("domcontentloaded", async () => {
      classAtLoad = await page
        .evaluate(() => document.documentElement.className)
        .catch(() => "");
    });
    await page.goto(`${sites.us.url}/home`, { waitUntil: "domcontentloaded" });
    await readyPath(page);
    assert.match(classAtLoad, /\bdark\b/);
    await page.close();
  });
});

describe("signed-out and signed-in frames", () => {
  it("a guest sees the navigation and a Sign In button", async () => {
    const { page } = await open(sites.us, "/home");
    await readyPath(page);
    const nav = await page.locator(NAV_LINKS).allInnerTexts();
    assert.deepEqual(
      nav.map((s) => s.trim()),
      ["Home", "Chat"],
    );
    await page.locator('[data-testid="sign-in"]:visible').click();
    await page.waitForURL(/\/login$/);
    await page.close();
  });

  it("a signed-in user sees the workspace switcher, People and Companies (us) and the usage card", async () => {
    const { token, user } = await signIn(server.url, "ann@example.test");
    const { page, errors } = await open(sites.us, "/home", { token });
    await readyPath(page);
    const switcher = page.locator(SWITCHER);
    await switcher.waitFor();
    assert.match(
      await switcher.innerText(),
      new RegExp(`${user.current_workspace.name}$`),
    );
    const nav = await page.locator(NAV_LINKS).allInnerTexts();
    assert.deepEqual(
      nav.map((s) => s.trim()),
      ["Home", "Chat", "People", "Companies"],
    );
    assert.equal(
      await page.evaluate(() =>
        localStorage.getItem("current-workspace-token"),
      ),
      user.current_workspace.token,
    );
    const planned = ["active", "trialing"].includes(user.subscription?.status);
    assert.equal(
      await page.locator('[data-testid="usage-card"]:visible').count(),
      planned ? 0 : 1,
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('region "cn" hides People, Companies and Integrations and keeps /upgrade', async () => {
    const { token } = await signIn(server.url, "bo@example.test");
    const { page } = await open(sites.cn, "/home", { token });
    await readyPath(page);
    await page.locator(SWITCHER).waitFor();
    const nav = await page.locator(NAV_LINKS).allInnerTexts();
    assert.deepEqual(
      nav.map((s) => s.trim()),
      ["Home", "Chat"],
    );
    await page.goto(`${sites.cn.url}/settings/preference`);
    await readyPath(page);
    const settings = await page
      .locator('[data-testid="settings-nav"]')
      .allInnerTexts();
    assert.doesNotMatch(settings.join(" "), /Integrations/);
    assert.match(settings.join(" "), /Workspace[\s\S]*Teamspaces/);
    await page.goto(`${sites.cn.url}/upgrade`);
    assert.equal(await readyPath(page), "/upgrade");
    const icon = await page.evaluate(() =>
      document.querySelector('link[rel="icon"]')?.getAttribute("href"),
    );
    assert.match(icon, /square/);
    await page.close();

    const us = await open(sites.us, "/de/upgrade", { token });
    assert.equal(await readyPath(us.page), "/de/settings/workspace/billing");
    await us.page.close();
  });

  it("a stored token the service rejects shows one sign-in toast and stays stored", async () => {
    const { page } = await open(sites.us, "/home", { token: "not-a-session" });
    await readyPath(page);
    const toast = page.locator("[data-slot=title]:visible", {
      hasText: "Please sign in or create an account",
    });
    await toast.waitFor();
    assert.equal(await toast.count(), 1);
    assert.equal(
      await page.evaluate(() => localStorage.getItem("jwt-token")),
      "not-a-session",
    );
    assert.equal(
      await page.locator('[data-testid="sign-in"]:visible').count(),
      1,
    );
    await page.close();
  });

  it("a member who opens the billing settings ends on the preferences", async () => {
    const { token } = await signIn(server.url, "cy@example.test");
    const member = async (route) => {
      const response = await route.fetch();
      const reply = await response.json();
      for (const w of [reply.data.current_workspace, ...reply.data.workspaces])
        w.role = "member";
      await route.fulfill({ response, json: reply });
    };
    const { page } = await open(sites.us, "/settings/workspace/billing", {
      token,
      setup: (p) => p.route("**/api/auth/me", member),
    });
    assert.equal(await readyPath(page), "/settings/preference");
    await page.close();
  });

  it("switches the workspace: stored, sent with the next requests, checked in the menu", async () => {
    const { token, user } = await signIn(server.url, "di@example.test");
    const first = user.current_workspace;
    const second = {
      ...first,
      token: "ws-second",
      name: "Second Space",
      role: "member",
    };
    const sentWorkspaces = [];
    const twoWorkspaces = async (route) => {
      const sent = route.request().headers()["x-workspace-token"];
      sentWorkspaces.push(sent ?? null);
      // The server knows only the first workspace; it answers for that one.
      const headers = { ...route.request().headers() };
      if (sent === second.token) headers["x-workspace-token"] = first.token;
      const response = await route.fetch({ headers });
      const reply = await response.json();
      reply.data.workspaces = [first, second];
      await route.fulfill({ response, json: reply });
    };
    const { page } = await open(sites.us, "/home", {
      token,
      setup: (p) => p.route("**/api/auth/me", twoWorkspaces),
    });
    await readyPath(page);
    await page.locator(SWITCHER).click();
    await page.getByRole("menuitemcheckbox", { name: "Second Space" }).click();
    await page.waitForFunction(
      (t) => localStorage.getItem("current-workspace-token") === t,
      second.token,
    );
    await page.locator(SWITCHER, { hasText: "Second Space" }).waitFor();
    assert.equal(sentWorkspaces.at(-1), second.token);
    await page.close();
  });
});

describe("analytics", () => {
  it("sends events with the common properties to the collector address, and logout clears the session", async () => {
    const { token, user } = await signIn(server.url, "eve@example.test");
    const sent = [];
    const { page } = await open(sites.us, "/de/home", {
      token,
      setup: (p) =>
        p.route("**/api/analytics/track", async (route) => {
          sent.push(route.request().postDataJSON());
          await route.fulfill({ json: { deviceId: "d1", sessionId: "s1" } });
        }),
    });
    await readyPath(page);
    await page.locator(SWITCHER).click();
    await page.getByRole("menuitem", { name: "Abmelden" }).click();
    await page.waitForURL(/\/de\/login$/);
    await page.waitForFunction(
      () => localStorage.getItem("jwt-token") === null,
    );
    const deadline = Date.now() + 5000;
    while (
      !sent.some((e) => e.payload?.name === "logout") &&
      Date.now() < deadline
    ) {
      await page.waitForTimeout(100);
    }
    const identify = sent.find((e) => e.type === "identify");
    assert.equal(identify?.payload.profileId, user.token);
    assert.equal(
      identify?.payload.properties.workspace_token,
      user.current_workspace.token,
    );
    const logout = sent.find((e) => e.payload?.name === "logout");
    assert.ok(
      logout,
      `no logout event among ${JSON.stringify(sent.map((e) => e.payload?.name))}`,
    );
    // The client library adds its own page facts (prefixed "__").
    const { __path, __referrer, __timestamp, ...properties } =
      logout.payload.properties;
    assert.match(__path, /\/de\/home$/);
    void __referrer;
    void __timestamp;
    assert.deepEqual(properties, {
      had_user: true,
      region: "us",
      app_env: "dev",
      platform: "web",
      locale: "de",
      workspace_token: user.current_workspace.token,
      workspace_role: "owner",
      plan_name: user.subscription?.plan_name ?? "free",
      subscription_status: user.subscription?.status ?? null,
      billing_cycle: user.subscription?.interval ?? null,
      route_path: "/de/home",
    });
    assert.ok(
      sent.some((e) => e.payload?.name === "screen_view"),
      "no screen view",
    );
    await page.close();
  });
});

describe("performance figures", () => {
  it("prints the script and style bytes of the entry route and /home, and the time to ready", async () => {
    for (const path of ["/app/desktop", "/home"]) {
      // A fresh profile each time: nothing cached, no session stored.
      const fresh = await launchBrowser({
        viewport: { width: 1280, height: 800 },
      });
      const page = await fresh.newPage();
      const bodies = new Map();
      page.on("response", async (response) => {
        const type = response.request().resourceType();
        if (type !== "script" && type !== "stylesheet") return;
        try {
          bodies.set(response.url(), { type, body: await response.body() });
        } catch {
          // a redirect or an aborted load carries no body
        }
      });
      await page.goto(`${sites.us.url}${path}`);
      if (path === "/home") await readyPath(page);
      else await page.waitForURL(/\/login$/);
      await page.waitForLoadState("networkidle");
      let raw = 0;
      let brotli = 0;
      const byType = { script: [0, 0], stylesheet: [0, 0] };
      for (const { type, body } of bodies.values()) {
        const packed = brotliCompressSync(body, {
          params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
        }).length;
        raw += body.length;
        brotli += packed;
        byType[type][0] += body.length;
        byType[type][1] += packed;
      }
      console.log(
        `figure: ${path}: ${bodies.size} files, JS ${byType.script[0]} B raw / ${byType.script[1]} B brotli, ` +
          `CSS ${byType.stylesheet[0]} B raw / ${byType.stylesheet[1]} B brotli, total ${raw} / ${brotli} B`,
      );
      await fresh.close();
    }

    const times = [];
    for (let i = 0; i < 5; i++) {
      const page = await context.newPage();
      await page.goto(`${sites.us.url}/home`);
      await readyPath(page);
      times.push(
        await page.evaluate(
          () =>
            performance.getEntriesByName("data-e2e-ready-path")[0].startTime,
        ),
      );
      await page.close();
    }
    times.sort((a, b) => a - b);
    console.log(
      `figure: /home navigation start to readiness marker: median ${times[2].toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(", ")})`,
    );
    assert.equal(times.length, 5);
  });
});
