// Start-up and idle memory of the desktop program, side by side with a
// minimal WebKitGTK program loading the same page of the generated site from
// disk, plus the IPC round trip of the GTK shell. Prints figures; asserts
// nothing.
//
//   node bench/startup/run.mjs --skivra BIN --minimal BIN --host BIN
//        [--site web/.output/public] [--route app/desktop] [--runs 5] [--idle 8]
//
// Start-up is exec → the load event of the entry route: the time before the
// spawn, against performance.timeOrigin + loadEventEnd of the entry route's
// navigation entry read inside the page (the front end later moves on to
// /login or /home inside the same document). The real program is read
// through WebKitWebDriver (so it runs with the automation opt-in and an
// inspector port); the minimal program reports the same figure itself.
// Idle memory is RSS and PSS some seconds after start, without automation.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";

import {
  DesktopEnv,
  sleep,
  waitFor,
} from "../../tests/e2e/desktop/desktop_env.mjs";

const root = path.resolve(import.meta.dirname, "../..");
const { values: opts } = parseArgs({
  options: {
    skivra: { type: "string" },
    minimal: { type: "string" },
    host: { type: "string" },
    site: { type: "string", default: path.join(root, "web/.output/public") },
    route: { type: "string", default: "app/desktop" },
    runs: { type: "string", default: "5" },
    idle: { type: "string", default: "8" },
  },
});
for (const name of ["skivra", "minimal", "host"]) {
  if (!opts[name]) {
    console.error(`--${name} is required`);
    process.exit(2);
  }
}
const runs = Number(opts.runs);
const now = () => performance.timeOrigin + performance.now();

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};

// Resident memory in MiB of `pid` and of its child processes (the web
// engine's): RSS, and PSS, which shares shared pages out among their users.
function memory(pid) {
  const read = (id) => {
    const field = (text, name) => {
      const match = text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"));
      return match ? Number(match[1]) / 1024 : 0;
    };
    const rollup = readFileSync(`/proc/${id}/smaps_rollup`, "utf8");
    return { rss: field(rollup, "Rss"), pss: field(rollup, "Pss") };
  };
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) {
      continue;
    }
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) {
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        children.push({ name, ...read(entry) });
      }
    } catch {
      // the process ended while we looked
    }
  }
  return { ui: read(pid), children };
}

async function startupOfSkivra(env, home) {
  const start = now();
  const app = await env.launch(opts.skivra, [], home);
  const driver = await env.attach(app);
  const entry = await waitFor(
    async () => {
      const [origin, navigation] = await driver.execute(
        "const n = performance.getEntriesByType('navigation')[0];" +
          "return [performance.timeOrigin, n ? [n.name, n.loadEventEnd] : null];",
      );
      return navigation && navigation[1] > 0 && { origin, navigation };
    },
    { what: "the entry route's load event" },
  );
  app.signal("SIGTERM");
  await app.wait();
  await driver.process.stop();
  return {
    ms: entry.origin + entry.navigation[1] - start,
    url: entry.navigation[0],
  };
}

async function startupOfMinimal(env, home) {
  const start = now();
  const app = await env.launch(opts.minimal, [opts.site, opts.route], home, {
    automation: false,
  });
  const loaded = await waitFor(
    () => app.output.match(/load-event-ms (\d+(\.\d+)?)/),
    {
      what: "the minimal program's load event",
    },
  );
  await app.stop();
  return { ms: Number(loaded[1]) - start };
}

async function idleMemory(env, binary, args, home) {
  const app = await env.launch(binary, args, home, { automation: false });
  await sleep(Number(opts.idle) * 1000);
  const figures = memory(app.pid);
  await app.stop();
  return figures;
}

const mib = (value) => value.toFixed(1);
const describeMemory = ({ ui, children }) => {
  const all = [ui, ...children].reduce((sum, p) => sum + p.pss, 0);
  const parts = children
    .map((child) => `${child.name} ${mib(child.rss)}/${mib(child.pss)}`)
    .join(", ");
  return (
    `UI process RSS ${mib(ui.rss)} MiB, PSS ${mib(ui.pss)} MiB` +
    ` (children RSS/PSS: ${parts}; PSS of all ${mib(all)} MiB)`
  );
};

const env = await DesktopEnv.start();
try {
  const dir = await env.tempDir("skivra-bench-");
  const home = {
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
  };

  const skivra = [];
  const minimal = [];
  let entryUrl = "";
  for (let i = 0; i < runs; i += 1) {
    const real = await startupOfSkivra(env, home);
    entryUrl = real.url;
    skivra.push(real.ms);
    minimal.push((await startupOfMinimal(env, home)).ms);
  }
  const list = (values) => values.map((v) => v.toFixed(0)).join(" ");
  console.log(
    `start-up, exec → load event of ${entryUrl} (${runs} runs each, alternating)`,
  );
  console.log(
    `  skivra          median ${median(skivra).toFixed(0)} ms   runs: ${list(skivra)}`,
  );
  console.log(
    `  minimal WebKit  median ${median(minimal).toFixed(0)} ms   runs: ${list(minimal)}`,
  );

  console.log(`idle memory after ${opts.idle} s`);
  console.log(
    `  skivra          ${describeMemory(await idleMemory(env, opts.skivra, [], home))}`,
  );
  console.log(
    `  minimal WebKit  ${describeMemory(await idleMemory(env, opts.minimal, [opts.site, opts.route], home))}`,
  );

  const bench = await env.launch(
    opts.host,
    ["--bench-ipc"],
    {},
    { automation: false },
  );
  const result = await bench.wait(60000);
  const line = bench.output.match(/ipc_round_trip_us .*/);
  console.log("IPC round trip, 1000 sequential invokes timed natively (µs)");
  console.log(
    `  ${line ? line[0] : `no figures (exit ${JSON.stringify(result)})`}`,
  );
} finally {
  await env.stop();
}
