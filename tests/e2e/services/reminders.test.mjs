// Meeting reminders in the real program on a private session bus with a
// stand-in notification server: what the server receives, and what a press
// on a button or on the body does to the window and the page.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, sleep, waitFor } from "../desktop/desktop_env.mjs";
import {
  MAIN_TITLE,
  SKIVRA,
  invoke,
  launchProgram,
  recordingHandler,
  startNotificationServer,
  startSessionBus,
} from "./services_env.mjs";

const request = (id, token) => ({
  notificationId: id,
  eventKey: `event-${id}`,
  ...(token === undefined ? {} : { calendarEventToken: token }),
  meetingTitle: `Meeting ${id}`,
  title: `Meeting ${id} is starting`,
  body: "Record it with Skivra?",
  actions: [
    { id: "cancel", title: "Not now" },
    { id: "start-recording", title: "Start recording", primary: true },
  ],
});

describe(
  "meeting reminders",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let driver;
    let server;
    let handler;

    before(async () => {
      env = await DesktopEnv.start();
      const dir = await env.tempDir("skivra-reminders-");
      const bus = await startSessionBus(env);
      server = await startNotificationServer(env, bus, dir);
      handler = await recordingHandler(dir, ["https", "zoommtg", "msteams"]);
      ({ driver } = await launchProgram(env, dir, {
        DBUS_SESSION_BUS_ADDRESS: bus,
      }));
      await driver.run(`
      window.__reminderActions = [];
      await window.__SKIVRA_IPC__.listen("calendar-notification-action",
        (event) => window.__reminderActions.push(event.payload));`);
    });

    after(async () => {
      await env?.stop();
    });

    // Shows a reminder and returns the server's record of it.
    async function show(notification) {
      const before = (await server.entries()).filter(
        (e) => e.event === "notify",
      ).length;
      assert.deepEqual(
        await invoke(driver, "show_calendar_notification", { notification }),
        {
          ok: true,
          value: null,
        },
      );
      const shown = (await server.entries()).filter(
        (e) => e.event === "notify",
      );
      assert.equal(
        shown.length,
        before + 1,
        "one Notify call per command, done before the reply",
      );
      return shown.at(-1);
    }

    const pageActions = () =>
      driver.execute("return window.__reminderActions.splice(0);");
    const nextAction = () =>
      waitFor(
        async () => {
          const got = await pageActions();
          if (got.length > 1)
            throw new Error(`more than one event: ${JSON.stringify(got)}`);
          return got[0];
        },
        { what: "the calendar-notification-action event" },
      );
    const mainVisible = async () =>
      (await env.visibleWindows(MAIN_TITLE)).length > 0;
    async function hideMain() {
      await env.closeRequest(MAIN_TITLE); // the program hides the main window on close
      await waitFor(async () => !(await mainVisible()), {
        what: "the main window hidden",
      });
    }

    test("the server gets title, body and buttons in order, as a lasting reminder", async () => {
      const shown = await show(request("n1", "token-1"));
      assert.equal(shown.app_name, "Skivra");
      assert.equal(shown.summary, "Meeting n1 is starting");
      assert.equal(shown.body, "Record it with Skivra?");
      // Buttons as key/caption pairs in order, then the body's default action.
      assert.deepEqual(shown.actions, [
        "cancel",
        "Not now",
        "start-recording",
        "Start recording",
        "default",
        "Open",
      ]);
      assert.equal(shown.expire_timeout, 0);
      assert.equal(shown.hints.urgency, 2);
      assert.equal(shown.hints["desktop-entry"], "io.skivra");
      assert.equal(shown.hints["sound-name"], "alarm-clock-elapsed");
      await server.dismiss(shown.id);
    });

    test("cancel is reported without focusing; start-recording brings the window back", async () => {
      await hideMain();
      const first = await show(request("n2", "token-2"));
      await server.invoke(first.id, "cancel");
      assert.deepEqual(await nextAction(), {
        notificationId: "n2",
        eventKey: "event-n2",
        calendarEventToken: "token-2",
        meetingTitle: "Meeting n2",
        actionId: "cancel",
      });
      await sleep(500);
      assert.equal(
        await mainVisible(),
        false,
        "cancel must leave the window hidden",
      );

      const second = await show(request("n3"));
      await server.invoke(second.id, "start-recording");
      assert.deepEqual(await nextAction(), {
        notificationId: "n3",
        eventKey: "event-n3",
        calendarEventToken: null,
        meetingTitle: "Meeting n3",
        actionId: "start-recording",
      });
      await waitFor(mainVisible, { what: "the main window shown" });
    });

    test("a click on the body reports start-recording and focuses", async () => {
      await hideMain();
      const shown = await show({ ...request("n4", null), actions: [] });
      assert.deepEqual(shown.actions, ["default", "Open"]);
      await server.invoke(shown.id, "default");
      const action = await nextAction();
      assert.equal(action.actionId, "start-recording");
      assert.equal(action.calendarEventToken, null);
      await waitFor(mainVisible, { what: "the main window shown" });
      // A dismissed reminder reports nothing.
      const dismissed = await show(request("n5"));
      await server.dismiss(dismissed.id);
      await sleep(500);
      assert.deepEqual(await pageActions(), []);
    });

    test("meeting links of the known schemes open unchanged", async () => {
      const accepted = [
        "ZOOMMTG://zoom.us/join?confno=1&pwd=X",
        "MsTeams:/l/meetup-join/19%3am",
      ];
      for (const url of accepted) {
        assert.deepEqual(
          await invoke(driver, "open_calendar_meeting_url", { url }),
          {
            ok: true,
            value: null,
          },
        );
      }
      for (const url of ["ftp://example.com", "tel:+15551234"]) {
        assert.deepEqual(
          await invoke(driver, "open_calendar_meeting_url", { url }),
          {
            ok: false,
            error: "Unsupported calendar meeting URL scheme",
          },
        );
      }
      // No application on this desktop takes webex: links.
      const unhandled = await invoke(driver, "open_calendar_meeting_url", {
        url: "webex://meet/room",
      });
      assert.equal(unhandled.ok, false);
      assert.match(unhandled.error, /^Failed to open calendar meeting URL: \S/);
      const opened = await waitFor(
        async () => {
          const runs = await handler.opened();
          return runs.length >= accepted.length ? runs : undefined;
        },
        { what: "the handler's runs" },
      );
      assert.deepEqual(
        opened.map((argv) => JSON.stringify(argv)).sort(),
        accepted.map((url) => JSON.stringify([url])).sort(),
      );
    });

    test("without a notification server the command fails with the cause", async () => {
      await server.stop();
      const result = await invoke(driver, "show_calendar_notification", {
        notification: request("n6"),
      });
      assert.equal(result.ok, false);
      assert.match(
        result.error,
        /^Failed to show calendar notification: GDBus\.Error:org\.freedesktop\.DBus\.Error\.ServiceUnknown: /,
      );
    });
  },
);
