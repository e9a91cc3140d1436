// A private X display and the processes of one desktop test file: the app
// under test (started by us, so we see its exit status), WebKitWebDriver
// attached to it, and optionally a window manager. stop() ends every one of
// them, also after a failure.
import { spawn, execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { WebDriver } from "./webdriver.mjs";

const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a value other than undefined, null or false.
export async function waitFor(
  probe,
  { timeout = 15000, interval = 50, what = "condition" } = {},
) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== null && last !== false) {
        return last;
      }
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(
        `timed out waiting for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`,
      );
    }
    await sleep(interval);
  }
}

// Invokes a command from the page in the driver's window; the outcome is
// {ok: true, value} or {ok: false, error}.
export function invokeFromPage(driver, cmd, args) {
  return driver.run(
    "return window.__SKIVRA_IPC__.invoke(args[0], args[1]);",
    cmd,
    args,
  );
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Children still running when Node leaves (a crash, a runner time-out) are
// killed on the way out.
const live = new Set();
process.on("exit", () => {
  for (const child of live) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
});

// One child process with its output kept and its end observable.
class Child {
  constructor(name, command, args, options) {
    this.name = name;
    this.output = "";
    this.proc = spawn(command, args, { ...options, detached: true });
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString()).slice(-20000);
    };
    this.proc.stdout?.on("data", keep);
    this.proc.stderr?.on("data", keep);
    this.exited = new Promise((resolve) => {
      this.proc.on("exit", (code, signal) => resolve({ code, signal }));
      this.proc.on("error", (error) =>
        resolve({ code: null, signal: null, error }),
      );
    });
    this.done = false;
    live.add(this);
    this.exited.then(() => {
      this.done = true;
      live.delete(this);
    });
  }

  get pid() {
    return this.proc.pid;
  }

  get running() {
    return !this.done;
  }

  signal(name) {
    if (this.running) {
      this.proc.kill(name);
    }
  }

  // Waits for the end; a child that outlives `timeout` is killed.
  async wait(timeout = 10000) {
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), timeout);
    });
    const result = await Promise.race([this.exited, late]);
    clearTimeout(timer);
    if (result === null) {
      throw new Error(
        `${this.name} (pid ${this.pid}) did not end within ${timeout} ms`,
      );
    }
    return result;
  }

  // Ends the child and anything it started (its own process group).
  async stop() {
    if (!this.running) {
      return;
    }
    try {
      process.kill(-this.pid, "SIGTERM");
    } catch {
      this.signal("SIGTERM");
    }
    try {
      await this.wait(3000);
    } catch {
      try {
        process.kill(-this.pid, "SIGKILL");
      } catch {
        this.signal("SIGKILL");
      }
      await this.exited;
    }
  }
}

export class DesktopEnv {
  constructor() {
    this.children = [];
    this.dirs = [];
    this.display = null;
    this.runtimeDir = null;
  }

  // Starts a private X server on a free display number.
  static async start({ windowManager = false } = {}) {
    const env = new DesktopEnv();
    try {
      // The program keeps one instance per runtime directory: tests running
      // side by side must not hand their launches over to each other.
      env.runtimeDir = await env.tempDir("skivra-e2e-run-");
      const xvfb = env.track(
        new Child(
          "Xvfb",
          "Xvfb",
          [
            "-displayfd",
            "3",
            "-nolisten",
            "tcp",
            "-screen",
            "0",
            "1920x1080x24",
          ],
          {
            stdio: ["ignore", "ignore", "pipe", "pipe"],
          },
        ),
      );
      env.display = await new Promise((resolve, reject) => {
        let text = "";
        xvfb.proc.stdio[3].on("data", (chunk) => {
          text += chunk.toString();
          if (text.includes("\n")) {
            resolve(`:${text.trim()}`);
          }
        });
        xvfb.exited.then(() => reject(new Error(`Xvfb ended: ${xvfb.output}`)));
      });
      if (windowManager) await env.startWindowManager();
      return env;
    } catch (error) {
      await env.stop();
      throw error;
    }
  }

  // Openbox, once it owns the screen (it has set _NET_SUPPORTING_WM_CHECK).
  // On a loaded machine an openbox now and then never gets there; it is then
  // replaced, and what each attempt printed goes into the final error.
  async startWindowManager({ attempts = 3, patience = 20000 } = {}) {
    const reports = [];
    for (let attempt = 1; attempt <= attempts; attempt++) {
      const wm = this.track(
        new Child("openbox", "openbox", ["--sm-disable"], {
          env: this.baseEnv(),
          stdio: ["ignore", "pipe", "pipe"],
        }),
      );
      try {
        await waitFor(
          async () => {
            if (!wm.running) throw new Error("openbox ended");
            const { stdout } = await this.x("xprop", [
              "-root",
              "_NET_SUPPORTING_WM_CHECK",
            ]);
            return stdout.includes("window id");
          },
          { what: "the window manager", timeout: patience },
        );
        return;
      } catch (error) {
        reports.push(
          `attempt ${attempt}: ${error.message}; output: ${wm.output}`,
        );
        wm.signal("SIGKILL");
        await wm.exited;
      }
    }
    throw new Error(`openbox did not take the screen: ${reports.join(" | ")}`);
  }

  track(child) {
    this.children.push(child);
    return child;
  }

  async tempDir(prefix = "skivra-e2e-") {
    const dir = await mkdtemp(path.join(os.tmpdir(), prefix));
    this.dirs.push(dir);
    return dir;
  }

  // The environment of every process on this display: no session bus (no
  // stray bus or accessibility daemons), no GPU compositing.
  baseEnv(extra = {}) {
    return {
      ...process.env,
      DISPLAY: this.display,
      XDG_RUNTIME_DIR: this.runtimeDir,
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      NO_AT_BRIDGE: "1",
      ...extra,
    };
  }

  // Runs an X tool on this display.
  async x(tool, args) {
    return run(tool, args, { env: this.baseEnv(), timeout: 10000 });
  }

  // Starts the app. With `automation` (the default) it has the opt-in and an
  // inspector port that WebKitWebDriver attaches to.
  async launch(binary, args = [], extraEnv = {}, { automation = true } = {}) {
    const inspectorPort = automation ? await freePort() : null;
    const driverEnv = automation
      ? {
          SKIVRA_AUTOMATION: "1",
          WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
        }
      : {};
    const child = this.track(
      new Child(path.basename(binary), binary, args, {
        env: this.baseEnv({ ...driverEnv, ...extraEnv }),
        stdio: ["ignore", "pipe", "pipe"],
      }),
    );
    child.inspectorPort = inspectorPort;
    return child;
  }

  // Starts a driver for the running app and opens a session on it.
  async attach(app) {
    const port = await freePort();
    const driverProcess = this.track(
      new Child(
        "WebKitWebDriver",
        "WebKitWebDriver",
        [`--port=${port}`, `--target=127.0.0.1:${app.inspectorPort}`],
        {
          env: this.baseEnv(),
          stdio: ["ignore", "pipe", "pipe"],
        },
      ),
    );
    const driver = new WebDriver(`http://127.0.0.1:${port}`);
    await waitFor(async () => (await driver.status()).ready, {
      what: "WebKitWebDriver",
    });
    await waitFor(
      async () => {
        if (!app.running) {
          throw new Error(`app ended before a session opened: ${app.output}`);
        }
        await driver.newSession({});
        return true;
      },
      { what: "a WebDriver session", interval: 200 },
    );
    await driver.setTimeouts({ script: 15000 });
    driver.process = driverProcess;
    return driver;
  }

  // Waits until the page is fully loaded and has the wanted title.
  async waitForPage(driver, title) {
    return waitFor(
      async () => {
        const state = await driver.execute(
          "return [document.readyState, document.title];",
        );
        return (
          state[0] === "complete" && (title === undefined || state[1] === title)
        );
      },
      { what: `page "${title}"` },
    );
  }

  // X windows with this exact title that are mapped and viewable.
  async visibleWindows(title) {
    try {
      const { stdout } = await this.x("xdotool", [
        "search",
        "--onlyvisible",
        "--name",
        `^${title}$`,
      ]);
      return stdout.split("\n").filter(Boolean);
    } catch (error) {
      if (error.code === 1) {
        return []; // xdotool: nothing found
      }
      throw error;
    }
  }

  async closeRequest(title) {
    const tool = process.env.SKIVRA_SEND_CLOSE_REQUEST;
    if (!tool) {
      throw new Error("SKIVRA_SEND_CLOSE_REQUEST is not set");
    }
    return this.x(tool, [title]);
  }

  async stop() {
    for (const child of [...this.children].reverse()) {
      await child.stop();
    }
    this.children = [];
    for (const dir of this.dirs) {
      await rm(dir, { recursive: true, force: true });
    }
    this.dirs = [];
  }
}
