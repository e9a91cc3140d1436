// The injected IPC script on its own, with a stand-in for WebKit's message
// channel. The end-to-end tests in tests/e2e/desktop run it in the real view.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

const source = readFileSync(
  new URL("./ipc_bridge.js", import.meta.url),
  "utf8",
);

// A fresh page: `reply(message)` decides what the native side answers.
function page({
  reply = (message) => Promise.resolve(JSON.stringify(message)),
  channel = true,
} = {}) {
  const sent = [];
  const thrownLater = [];
  const win = {
    structuredClone,
    Promise,
    setTimeout: (fn) => {
      try {
        fn();
      } catch (error) {
        thrownLater.push(error);
      }
    },
  };
  if (channel) {
    win.webkit = {
      messageHandlers: {
        skivra: {
          postMessage(message) {
            sent.push(message);
            return reply(JSON.parse(message));
          },
        },
      },
    };
  }
  new Function("window", source)(win);
  return { win, ipc: win.__SKIVRA_IPC__, sent, thrownLater };
}

const outcome = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );

describe("injected IPC script", () => {
  test("defines the host flag and one frozen IPC object that page scripts cannot replace", () => {
    const { win, ipc } = page();
    assert.equal(win.__SKIVRA_DESKTOP__, true);
    assert.deepEqual(Object.keys(ipc), ["invoke", "listen", "emit"]);
    assert.ok(Object.isFrozen(ipc));
    assert.throws(() => {
      "use strict";
      win.__SKIVRA_IPC__ = {};
    }, TypeError);
    assert.equal(win.__SKIVRA_IPC__, ipc);
    // A second injection into the same page keeps the first object.
    new Function("window", source)(win);
    assert.equal(win.__SKIVRA_IPC__, ipc);
  });

  test("invoke sends the command and its arguments as one JSON text", async () => {
    const { ipc, sent } = page({
      reply: () => Promise.resolve('{"answered":true}'),
    });
    const cases = [
      [
        ["echo", { a: [1, "x", null] }],
        { cmd: "echo", args: { a: [1, "x", null] } },
      ],
      [["take_desktop_launch_info"], { cmd: "take_desktop_launch_info" }],
      [["echo", "text"], { cmd: "echo", args: "text" }],
    ];
    for (const [call, want] of cases) {
      assert.deepEqual(await ipc.invoke(...call), { answered: true });
      assert.deepEqual(JSON.parse(sent.at(-1)), want);
    }
  });

  test("the reply's JSON text becomes the result, members in their order", async () => {
    const { ipc } = page({
      reply: () =>
        Promise.resolve(
          '{"appVersion":"1.18.0","appIdentifier":"io.skivra","architecture":"x"}',
        ),
    });
    const record = await ipc.invoke("take_desktop_launch_info");
    assert.deepEqual(Object.keys(record), [
      "appVersion",
      "appIdentifier",
      "architecture",
    ]);
    const silent = page({ reply: () => Promise.resolve(undefined) });
    assert.equal(await silent.ipc.invoke("x"), null);
  });

  test("a rejection is unwrapped to its plain text", async () => {
    const cases = [
      [
        () => Promise.reject(new Error("Command nope not found")),
        "Command nope not found",
      ],
      [() => Promise.reject("already a string"), "already a string"],
      [() => Promise.reject(42), "42"],
    ];
    for (const [reply, want] of cases) {
      const { ipc } = page({ reply });
      assert.deepEqual(await outcome(ipc.invoke("x", {})), {
        ok: false,
        error: want,
      });
    }
  });

  test("what cannot be sent is rejected at once and never posted", async () => {
    const cyclic = {};
    cyclic.self = cyclic;
    const cases = {
      function: { fn: () => 1 },
      symbol: { s: Symbol("s") },
      bigint: { n: 1n },
      cycle: cyclic,
    };
    for (const [name, args] of Object.entries(cases)) {
      const { ipc, sent } = page();
      const result = await outcome(ipc.invoke("echo", args));
      assert.equal(result.ok, false, name);
      assert.match(
        result.error,
        /^Arguments of command echo cannot be sent: \S/,
        name,
      );
      assert.deepEqual(sent, [], name);
    }
  });

  test("invoke refuses a missing command name and a page without the channel", async () => {
    const { ipc } = page();
    assert.deepEqual(await outcome(ipc.invoke("")), {
      ok: false,
      error: "invoke needs a command name",
    });
    assert.deepEqual(await outcome(ipc.invoke(undefined)), {
      ok: false,
      error: "invoke needs a command name",
    });
    const bare = page({ channel: false });
    assert.deepEqual(await outcome(bare.ipc.invoke("echo")), {
      ok: false,
      error: "The desktop IPC channel is not available",
    });
  });

  test("events reach every handler of their name until it unlistens", async () => {
    const { ipc, thrownLater } = page();
    const got = [];
    const stopA = await ipc.listen("audio-chunk", (event) =>
      got.push(["a", event]),
    );
    await ipc.listen("audio-chunk", () => {
      throw new Error("bad handler");
    });
    await ipc.listen("audio-chunk", (event) => got.push(["c", event.payload]));
    await ipc.listen("other", (event) => got.push(["other", event.payload]));

    ipc.__dispatch({ event: "audio-chunk", payload: { n: 1 } });
    stopA();
    stopA();
    ipc.__dispatch({ event: "audio-chunk", payload: { n: 2 } });
    ipc.__dispatch({ payload: "no event name" });
    ipc.__dispatch(null);

    assert.deepEqual(got, [
      ["a", { event: "audio-chunk", payload: { n: 1 }, id: 1 }],
      ["c", { n: 1 }],
      ["c", { n: 2 }],
    ]);
    // The failing handler's error is rethrown outside the dispatch, once per event.
    assert.deepEqual(
      thrownLater.map((error) => error.message),
      ["bad handler", "bad handler"],
    );
  });

  test("emit goes through the shell's event command, null for no payload", async () => {
    const { ipc, sent } = page({ reply: () => Promise.resolve("null") });
    await ipc.emit("desktop-updater-status", { state: "idle" });
    await ipc.emit("ping");
    assert.deepEqual(
      sent.map((m) => JSON.parse(m)),
      [
        {
          cmd: "plugin:event|emit",
          args: { event: "desktop-updater-status", payload: { state: "idle" } },
        },
        { cmd: "plugin:event|emit", args: { event: "ping", payload: null } },
      ],
    );
    for (const bad of ["", 7, null]) {
      assert.deepEqual(await outcome(ipc.emit(bad, {})), {
        ok: false,
        error: "An event name must be a non-empty string",
      });
      assert.deepEqual(await outcome(ipc.listen(bad, () => {})), {
        ok: false,
        error: "An event name must be a non-empty string",
      });
    }
    assert.deepEqual(await outcome(ipc.listen("x", "nope")), {
      ok: false,
      error: "listen needs a handler function",
    });
  });
});
