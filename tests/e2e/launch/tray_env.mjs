// The first instance with its tray seen by a desktop's StatusNotifier host:
// a stand-in watcher on a private session bus registers the item, and
// `tool(...)` runs the watcher's client commands (item, menu, click) on it.
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { startSessionBus } from "../services/services_env.mjs";
import { spawnTracked, startFirst, waitFor } from "./launch_env.mjs";

const run = promisify(execFile);
const WATCHER = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  "status_notifier_watcher.py",
);
const PYTHON = "/usr/bin/python3"; // the Debian interpreter, with the GI bindings

// Resolves with {ctx, item, tool} once the program's item has registered.
export async function startWithTray() {
  let busEnv;
  let log;
  const ctx = await startFirst({
    prepare: async (env, dir) => {
      const address = await startSessionBus(env);
      busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
      log = path.join(dir, "items.jsonl");
      await writeFile(log, "");
      const watcher = spawnTracked(
        env,
        PYTHON,
        [WATCHER, "serve", log],
        busEnv,
      );
      await waitFor(() => watcher.output().includes("ready"), {
        what: "the stand-in watcher",
      });
      return { DBUS_SESSION_BUS_ADDRESS: address };
    },
  });
  try {
    const item = await waitFor(
      async () => {
        const lines = (await readFile(log, "utf8")).split("\n").filter(Boolean);
        return lines.length > 0 ? JSON.parse(lines[0]) : undefined;
      },
      { what: "the tray item to register" },
    );
    const tool = async (...args) => {
      const { stdout } = await run(PYTHON, [WATCHER, ...args], {
        env: busEnv,
        timeout: 10000,
      });
      return stdout;
    };
    return { ctx, item, tool };
  } catch (error) {
    await ctx.env.stop();
    throw error;
  }
}
