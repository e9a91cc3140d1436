// The real program under Xvfb with its own XDG folders: a first instance
// with a WebDriver session on its page, later launches as plain processes,
// and the X queries the launch tests need.
import { execFile, spawn } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";

import { DesktopEnv, waitFor } from "../desktop/desktop_env.mjs";

const run = promisify(execFile);

export const SKIVRA = process.env.SKIVRA_BINARY;
export const MAIN_TITLE = "Skivra AI";

// Everything per-user lives under `dir` (a private 0700 folder): data,
// caches, configuration and the runtime folder with the single-instance lock.
export async function userEnv(dir) {
  const xdg = {
    HOME: path.join(dir, "home"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
    XDG_RUNTIME_DIR: dir,
  };
  for (const key of ["HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"]) {
    await mkdir(xdg[key], { recursive: true });
  }
  return xdg;
}

// A desktop with a window manager and the first instance of the program.
// `prepare(env, dir)` may start more (a session bus) and returns extra
// environment for the program.
export async function startFirst({
  args = [],
  prepare = async () => ({}),
} = {}) {
  const env = await DesktopEnv.start({ windowManager: true });
  try {
    const dir = await env.tempDir();
    const user = { ...(await userEnv(dir)), ...(await prepare(env, dir)) };
    const app = await env.launch(SKIVRA, args, user);
    const driver = await env.attach(app);
    await settled(driver);
    return { env, dir, user, app, driver };
  } catch (error) {
    await env.stop();
    throw error;
  }
}

// The page has loaded and keeps its address for a moment, IPC in place.
export async function settled(driver) {
  let last = "";
  let same = 0;
  await waitFor(
    async () => {
      const now = JSON.stringify(
        await driver.execute(
          "return [document.readyState, location.href, typeof window.__SKIVRA_IPC__];",
        ),
      );
      same =
        now === last && now.includes('"object"') && now.includes("complete")
          ? same + 1
          : 0;
      last = now;
      return same >= 3;
    },
    { what: "a settled page", interval: 300, timeout: 30000 },
  );
}

// Runs the program again as a user would; resolves with its exit code and output.
export async function launchAgain(ctx, args, timeout = 15000) {
  try {
    const { stdout, stderr } = await run(SKIVRA, args, {
      env: ctx.env.baseEnv(ctx.user),
      timeout,
      killSignal: "SIGKILL",
    });
    return { code: 0, output: stdout + stderr };
  } catch (error) {
    return {
      code: error.code,
      signal: error.signal,
      output: `${error.stdout}${error.stderr}`,
    };
  }
}

// Invokes a command from the page: {ok, value} or {ok: false, error}.
export function invoke(driver, command, args) {
  return driver.run(
    "return window.__SKIVRA_IPC__.invoke(args[0], args[1]);",
    command,
    args,
  );
}

// Starts keeping every payload of `event` in the page.
export async function record(driver, event) {
  const result = await driver.run(
    "window.__recorded = window.__recorded || {};" +
      "const list = (window.__recorded[args[0]] = []);" +
      "await window.__SKIVRA_IPC__.listen(args[0], (e) => list.push(e.payload));",
    event,
  );
  if (!result.ok) throw new Error(`listen failed: ${result.error}`);
}

export async function recorded(driver, event) {
  return driver.execute(
    "return (window.__recorded || {})[arguments[0]] || [];",
    [event],
  );
}

// The X id of the main window, whether mapped or not.
export async function mainWindowId(env) {
  const { stdout } = await env.x("xdotool", [
    "search",
    "--name",
    `^${MAIN_TITLE}$`,
  ]);
  const ids = stdout.split("\n").filter(Boolean);
  if (ids.length !== 1)
    throw new Error(`expected one main window, found ${ids.length}`);
  return ids[0];
}

export async function activeWindow(env) {
  try {
    const { stdout } = await env.x("xdotool", ["getactivewindow"]);
    return stdout.trim();
  } catch {
    return "";
  }
}

// _NET_WM_STATE atoms of a window, e.g. ["_NET_WM_STATE_ABOVE"].
export async function wmState(env, id) {
  const { stdout } = await env.x("xprop", ["-id", id, "_NET_WM_STATE"]);
  const list = stdout.split("=")[1] || "";
  return list
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
}

// Client area in root coordinates, and the frame the window manager added.
export async function geometry(env, id) {
  const { stdout } = await env.x("xwininfo", ["-id", id]);
  const value = (label) =>
    Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  const frame = await env.x("xprop", ["-id", id, "_NET_FRAME_EXTENTS"]);
  const extents = (frame.stdout.split("=")[1] || "0, 0, 0, 0")
    .split(",")
    .map(Number);
  const [left, right, top, bottom] = extents;
  return {
    x: value("Absolute upper-left X"),
    y: value("Absolute upper-left Y"),
    width: value("Width"),
    height: value("Height"),
    frame: { left, right, top, bottom },
  };
}

// The geometry once the window manager has framed the window and it has
// stayed the same (and met `check`) for a few polls.
export async function steadyGeometry(
  env,
  id,
  { check = () => true, what = "a framed, placed window" } = {},
) {
  let last = "";
  let same = 0;
  let g;
  await waitFor(
    async () => {
      g = await geometry(env, id);
      const now = JSON.stringify(g);
      same = now === last && g.frame.top > 0 && check(g) ? same + 1 : 0;
      last = now;
      return same >= 3;
    },
    { what, interval: 100 },
  );
  return g;
}

// Same client-area place and size.
export const samePlace = (a, b) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// A process in its own group, ended with the environment (group and all).
// `exited` resolves with its exit code.
export function spawnTracked(env, command, args, childEnv) {
  const proc = spawn(command, args, {
    env: childEnv,
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const keep = (chunk) => {
    output = (output + chunk.toString()).slice(-20000);
  };
  proc.stdout.on("data", keep);
  proc.stderr.on("data", keep);
  const exited = new Promise((resolve) =>
    proc.on("exit", (code) => resolve(code)),
  );
  env.track({
    async stop() {
      try {
        process.kill(-proc.pid, "SIGKILL"); // whatever is left in the group
      } catch {
        // nothing left
      }
    },
  });
  return { exited, output: () => output };
}

export { waitFor };
