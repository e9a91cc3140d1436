// What the desktop-service tests add to a DesktopEnv: a private session bus,
// the notification server stand-in, a recording URL handler found through
// the XDG defaults, and the real program started with private XDG folders.
import { execFile, spawn } from "node:child_process";
import { chmod, mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { waitFor } from "../desktop/desktop_env.mjs";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const DAEMON = path.join(here, "notification_daemon.py");
// The Debian interpreter: it has the GI bindings whatever python3 is first on PATH.
const PYTHON = "/usr/bin/python3";

export const SKIVRA = process.env.SKIVRA_BINARY;
export const MAIN_TITLE = "Skivra AI";

// A process of ours, ended with env.stop() like the harness's own children.
function own(env, name, command, args, options) {
  const proc = spawn(command, args, { ...options, detached: true });
  let output = "";
  const keep = (chunk) => {
    output = (output + chunk.toString()).slice(-20000);
  };
  proc.stdout?.on("data", keep);
  proc.stderr?.on("data", keep);
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  let running = true;
  exited.then(() => {
    running = false;
  });
  const handle = {
    name,
    proc,
    exited,
    get output() {
      return output;
    },
    get running() {
      return running;
    },
    async stop() {
      if (!running) return;
      try {
        process.kill(-proc.pid, "SIGTERM");
      } catch {
        return;
      }
      const late = setTimeout(() => {
        try {
          process.kill(-proc.pid, "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }, 3000);
      await exited;
      clearTimeout(late);
    },
  };
  env.track(handle);
  return handle;
}

// Starts a session bus of this test's own; returns its address.
export async function startSessionBus(env) {
  const bus = own(
    env,
    "dbus-daemon",
    "dbus-daemon",
    ["--session", "--nofork", "--nopidfile", "--print-address=1"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  return waitFor(
    () => {
      if (!bus.running) throw new Error(`dbus-daemon ended: ${bus.output}`);
      const line = bus.output.split("\n")[0];
      return bus.output.includes("\n") ? line.trim() : undefined;
    },
    { what: "the session bus address" },
  );
}

// The notification server stand-in on `address`; returns a handle that reads
// its log and drives it.
export async function startNotificationServer(env, address, dir) {
  const log = path.join(dir, "notifications.jsonl");
  await writeFile(log, "");
  const busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const server = own(
    env,
    "notification server",
    PYTHON,
    [DAEMON, "serve", log],
    {
      env: busEnv,
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  await waitFor(
    () => {
      if (!server.running) throw new Error(`stand-in ended: ${server.output}`);
      return server.output.includes("ready");
    },
    { what: "the notification server stand-in" },
  );
  return {
    stop: () => server.stop(),
    async entries() {
      const text = await readFile(log, "utf8");
      return text
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
    async invoke(id, action) {
      await run(PYTHON, [DAEMON, "invoke", String(id), action], {
        env: busEnv,
      });
    },
    async dismiss(id) {
      await run(PYTHON, [DAEMON, "dismiss", String(id)], { env: busEnv });
    },
  };
}

// Private XDG folders in which `schemes` open a recording handler by default.
// The handler appends one JSON line per start: its argument vector.
export async function recordingHandler(dir, schemes) {
  const home = path.join(dir, "home");
  const config = path.join(dir, "config");
  const data = path.join(dir, "data");
  const log = path.join(dir, "opened.jsonl");
  await mkdir(path.join(data, "applications"), { recursive: true });
  await mkdir(config, { recursive: true });
  await mkdir(home, { recursive: true });
  await writeFile(log, "");

  const script = path.join(dir, "record-open.cjs");
  await writeFile(
    script,
    `#!${process.execPath}\n` +
      `require("node:fs").appendFileSync(${JSON.stringify(log)}, ` +
      "JSON.stringify(process.argv.slice(2)) + '\\n');\n",
  );
  await chmod(script, 0o755);
  const mimeTypes = schemes.map((s) => `x-scheme-handler/${s}`);
  await writeFile(
    path.join(data, "applications", "skivra-test-recorder.desktop"),
    "[Desktop Entry]\nType=Application\nName=Recorder\n" +
      `Exec=${script} %u\nMimeType=${mimeTypes.join(";")};\nNoDisplay=true\n`,
  );
  await writeFile(
    path.join(config, "mimeapps.list"),
    "[Default Applications]\n" +
      mimeTypes.map((m) => `${m}=skivra-test-recorder.desktop\n`).join(""),
  );
  return {
    env: { HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: data },
    async opened() {
      const text = await readFile(log, "utf8");
      return text
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
  };
}

// Waits until the page (the embedded front end may route on start) has stayed
// loaded at one address for a moment, with the IPC object in place.
async function settledPage(driver) {
  let last = "";
  let same = 0;
  await waitFor(
    async () => {
      const [state, href, ipc] = await driver.execute(
        "return [document.readyState, location.href, typeof window.__SKIVRA_IPC__];",
      );
      const now = `${state} ${href} ${ipc}`;
      same =
        now === last && state === "complete" && ipc === "object" ? same + 1 : 0;
      last = now;
      return same >= 3;
    },
    { what: "a settled page", interval: 300, timeout: 30000 },
  );
}

// Starts the real program with its data in `dir`, attaches a driver and
// waits for the page.
export async function launchProgram(env, dir, extraEnv = {}) {
  const app = await env.launch(SKIVRA, [], {
    HOME: path.join(dir, "home"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
    XDG_RUNTIME_DIR: dir,
    ...extraEnv,
  });
  const driver = await env.attach(app);
  await settledPage(driver);
  return { app, driver };
}

// Invokes a command from the page; the result is {ok, value} or {ok: false, error}.
export function invoke(driver, command, args) {
  return driver.run(
    "return window.__SKIVRA_IPC__.invoke(args[0], args[1]);",
    command,
    args,
  );
}
