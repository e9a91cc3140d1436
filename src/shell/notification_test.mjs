// The injected Notification interface on its own, over a stand-in IPC object.
// tests/e2e/services/notifications.test.mjs runs it in the real program.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

const source = readFileSync(
  new URL("./notification.js", import.meta.url),
  "utf8",
);

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

// A page whose shell answers each command with `answers[command](args)`.
function page(answers) {
  const calls = [];
  const win = {
    EventTarget,
    Event,
    setTimeout,
    __SKIVRA_IPC__: {
      invoke(cmd, args) {
        calls.push([cmd, args]);
        const answer = answers[cmd];
        return answer
          ? answer(args)
          : Promise.reject(`Command ${cmd} not found`);
      },
    },
  };
  new Function("window", source)(win);
  return { win, calls };
}

const granted = {
  "plugin:notification|is_permission_granted": () => Promise.resolve(true),
  "plugin:notification|request_permission": () => Promise.resolve("granted"),
  "plugin:notification|notify": () => Promise.resolve(null),
};

describe("injected Notification interface", () => {
  test("permission follows the shell: default, then granted once it says so", async () => {
    const { win } = page(granted);
    assert.equal(win.Notification.permission, "default");
    await tick();
    assert.equal(win.Notification.permission, "granted");
  });

  test("requestPermission resolves and calls back with the shell's answer; failures deny", async () => {
    const cases = [
      [() => Promise.resolve("granted"), "granted"],
      [() => Promise.resolve("denied"), "denied"],
      [() => Promise.resolve("something else"), "denied"],
      [() => Promise.reject("no service"), "denied"],
    ];
    for (const [answer, expected] of cases) {
      const { win } = page({
        ...granted,
        "plugin:notification|is_permission_granted": () =>
          Promise.resolve(false),
        "plugin:notification|request_permission": answer,
      });
      let called;
      assert.equal(
        await win.Notification.requestPermission((a) => (called = a)),
        expected,
      );
      assert.equal(called, expected);
      assert.equal(win.Notification.permission, expected);
    }
  });

  test("a new notification sends title, body and icon and fires show or error", async () => {
    const { win, calls } = page(granted);
    const shown = new win.Notification("Meeting started", {
      body: "Record it?",
      icon: "skivra",
    });
    const events = [];
    shown.onshow = () => events.push("onshow");
    shown.addEventListener("show", () => events.push("listener"));
    await tick();
    assert.deepEqual(calls.at(-1), [
      "plugin:notification|notify",
      {
        options: {
          title: "Meeting started",
          body: "Record it?",
          icon: "skivra",
        },
      },
    ]);
    assert.deepEqual(
      [shown.title, shown.body, shown.icon],
      ["Meeting started", "Record it?", "skivra"],
    );
    assert.deepEqual(events, ["onshow", "listener"]);

    const bare = new win.Notification(42);
    await tick();
    assert.deepEqual(calls.at(-1), [
      "plugin:notification|notify",
      { options: { title: "42", body: "" } },
    ]);
    assert.equal(bare.body, "");

    const failing = page({
      ...granted,
      "plugin:notification|notify": () =>
        Promise.reject("no notification service"),
    });
    const refused = new failing.win.Notification("x");
    let errored = false;
    refused.onerror = () => (errored = true);
    await tick();
    assert.equal(errored, true);
  });

  test("a notification needs a title, and nothing is installed without the IPC object", () => {
    const { win } = page(granted);
    assert.throws(() => new win.Notification(), TypeError);
    const bare = { EventTarget, Event, setTimeout };
    new Function("window", source)(bare);
    assert.equal(bare.Notification, undefined);
  });
});
