// Plain notifications in the real program on a private session bus with a
// stand-in notification server: the notification facility's page commands
// and the page's own Notification interface both reach the server, and a
// click on the notification brings the main window back. Without a server
// the permission is denied.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, waitFor } from "../desktop/desktop_env.mjs";
import {
  MAIN_TITLE,
  SKIVRA,
  invoke,
  launchProgram,
  startNotificationServer,
  startSessionBus,
} from "./services_env.mjs";

describe(
  "plain notifications",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let driver;
    let server;

    before(async () => {
      env = await DesktopEnv.start();
      const dir = await env.tempDir("skivra-notifications-");
      const bus = await startSessionBus(env);
      server = await startNotificationServer(env, bus, dir);
      ({ driver } = await launchProgram(env, dir, {
        DBUS_SESSION_BUS_ADDRESS: bus,
      }));
    });

    after(async () => {
      await env?.stop();
    });

    const notified = async () =>
      (await server.entries()).filter((e) => e.event === "notify");
    // The server's record of the notification after `count` earlier ones.
    const nextNotification = (count) =>
      waitFor(
        async () => {
          const all = await notified();
          return all.length > count ? all[count] : undefined;
        },
        { what: "the notification at the server" },
      );
    const mainVisible = async () =>
      (await env.visibleWindows(MAIN_TITLE)).length > 0;

    test("the facility's commands: permission granted, notify with title, body and icon", async () => {
      assert.deepEqual(
        await invoke(driver, "plugin:notification|is_permission_granted"),
        { ok: true, value: true },
      );
      assert.deepEqual(
        await invoke(driver, "plugin:notification|request_permission"),
        { ok: true, value: "granted" },
      );
      const count = (await notified()).length;
      assert.deepEqual(
        await invoke(driver, "plugin:notification|notify", {
          options: {
            title: "Meeting started",
            body: 'Start realtime recording for "Design review"?',
            icon: "dialog-information",
            autoCancel: true,
            extra: { notificationId: "n-1" },
          },
        }),
        { ok: true, value: null },
      );
      const shown = await nextNotification(count);
      assert.equal(shown.app_name, "Skivra");
      assert.equal(shown.summary, "Meeting started");
      assert.equal(shown.body, 'Start realtime recording for "Design review"?');
      assert.equal(shown.icon, "dialog-information");
      // A plain notification, not a lasting reminder.
      assert.notEqual(shown.hints.urgency, 2);
      assert.equal(shown.hints["sound-name"], undefined);
      assert.equal(shown.hints["desktop-entry"], "io.skivra");
      await server.dismiss(shown.id);
    });

    test("malformed requests are refused and reach no server", async () => {
      const count = (await notified()).length;
      const cases = [
        [{ options: { body: "no title" } }, "missing field `options.title`"],
        [
          { options: { title: 5 } },
          "invalid type for `options.title`: expected a string, found a number",
        ],
        [
          { options: "title" },
          "invalid type for `options`: expected an object, found a string",
        ],
        [null, "invalid type: expected an object, found null"],
      ];
      for (const [args, why] of cases) {
        assert.deepEqual(
          await invoke(driver, "plugin:notification|notify", args),
          {
            ok: false,
            error: `invalid args \`options\` for command \`notify\`: ${why}`,
          },
        );
      }
      assert.equal((await notified()).length, count);
    });

    test("new Notification in the page reaches the server; a click brings the window back", async () => {
      const permission = await driver.run(`
        const before = Notification.permission;
        const answer = await Notification.requestPermission();
        return [before === "default" || before === "granted", answer, Notification.permission];`);
      assert.deepEqual(permission, {
        ok: true,
        value: [true, "granted", "granted"],
      });

      await env.closeRequest(MAIN_TITLE); // closing hides the main window
      await waitFor(async () => !(await mainVisible()), {
        what: "the main window hidden",
      });

      const count = (await notified()).length;
      const created = await driver.run(`
        const n = new Notification("Upload finished", { body: "Your file is ready", icon: "https://example.com/i.png" });
        await new Promise((resolve, reject) => {
          n.onshow = resolve;
          n.onerror = () => reject("error event");
        });
        return [n.title, n.body];`);
      assert.deepEqual(created, {
        ok: true,
        value: ["Upload finished", "Your file is ready"],
      });
      const shown = await nextNotification(count);
      assert.equal(shown.summary, "Upload finished");
      assert.equal(shown.body, "Your file is ready");
      assert.equal(
        shown.icon,
        "",
        "a page address is no icon the server can load",
      );

      await server.invoke(shown.id, "default");
      await waitFor(mainVisible, { what: "the main window shown again" });
    });
  },
);

describe(
  "plain notifications without a notification service",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let driver;

    before(async () => {
      env = await DesktopEnv.start();
      const dir = await env.tempDir("skivra-no-notifications-");
      const bus = await startSessionBus(env);
      ({ driver } = await launchProgram(env, dir, {
        DBUS_SESSION_BUS_ADDRESS: bus,
      }));
    });

    after(async () => {
      await env?.stop();
    });

    test("permission is denied and the page learns it", async () => {
      assert.deepEqual(
        await invoke(driver, "plugin:notification|is_permission_granted"),
        { ok: true, value: false },
      );
      const answer = await driver.run(
        "return [await Notification.requestPermission(), Notification.permission];",
      );
      assert.deepEqual(answer, { ok: true, value: ["denied", "denied"] });
    });
  },
);
