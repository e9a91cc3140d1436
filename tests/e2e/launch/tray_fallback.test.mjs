// The tray icon where no StatusNotifier host runs: the indicator falls back to
// an icon in an XEmbed tray (trayer). Clicks on it go through the X server as
// a user's would: a left click or a double click brings the window forward
// without a menu; the right button opens the menu.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startSessionBus } from "../services/services_env.mjs";
import {
  MAIN_TITLE,
  SKIVRA,
  activeWindow,
  mainWindowId,
  spawnTracked,
  startFirst,
  waitFor,
} from "./launch_env.mjs";

describe(
  "tray icon in an XEmbed tray",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let ctx;
    let icon; // {x, y}: the icon's centre on the screen

    before(async () => {
      ctx = await startFirst({
        prepare: async (env) => {
          // A bus without a StatusNotifier watcher: the indicator falls back.
          const bus = await startSessionBus(env);
          spawnTracked(
            env,
            "trayer",
            [
              "--edge",
              "top",
              "--align",
              "right",
              "--widthtype",
              "request",
              "--height",
              "24",
            ],
            env.baseEnv(),
          );
          await waitFor(
            async () =>
              (await env.x("xwininfo", ["-root", "-tree"])).stdout.includes(
                '"panel"',
              ),
            {
              what: "the tray",
            },
          );
          return { DBUS_SESSION_BUS_ADDRESS: bus };
        },
      });
      // The embedded icon: a window of the program inside the tray's panel.
      icon = await waitFor(
        async () => {
          const tree = (
            await ctx.env.x("xwininfo", ["-root", "-tree"])
          ).stdout.split("\n");
          const panel = tree.findIndex((line) =>
            line.includes('"panel": ("panel" "trayer")'),
          );
          if (panel < 0) return undefined;
          const line = tree
            .slice(panel + 1)
            .find((l) => l.includes('("skivra" "Skivra")'));
          const match =
            line && /(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
          if (!match) return undefined;
          const [w, h, x, y] = match.slice(1).map(Number);
          return { x: x + Math.floor(w / 2), y: y + Math.floor(h / 2) };
        },
        { what: "the icon in the tray" },
      );
    });

    after(async () => {
      await ctx?.env.stop();
    });

    const visibleOfProgram = async () => {
      try {
        const { stdout } = await ctx.env.x("xdotool", [
          "search",
          "--onlyvisible",
          "--class",
          "Skivra",
        ]);
        return stdout.split("\n").filter(Boolean).sort();
      } catch {
        return [];
      }
    };

    const hide = async () => {
      await ctx.env.closeRequest(MAIN_TITLE);
      await waitFor(
        async () => (await ctx.env.visibleWindows(MAIN_TITLE)).length === 0,
        {
          what: "the window to hide",
        },
      );
    };

    const click = (button, repeat = 1) =>
      ctx.env.x("xdotool", [
        "mousemove",
        String(icon.x),
        String(icon.y),
        "click",
        "--repeat",
        String(repeat),
        "--delay",
        "80",
        String(button),
      ]);

    for (const [name, repeat] of [
      ["a left click", 1],
      ["a left double click", 2],
    ]) {
      test(`${name} shows and focuses the hidden window without opening the menu`, async () => {
        await hide();
        const hidden = await visibleOfProgram();
        await click(1, repeat);
        const main = await mainWindowId(ctx.env);
        await waitFor(async () => (await activeWindow(ctx.env)) === main, {
          what: "the focused window",
        });
        // Only the window came up: no menu window beside it.
        assert.deepEqual(await visibleOfProgram(), [...hidden, main].sort());
      });
    }

    test("the right button opens the menu and leaves the window hidden", async () => {
      await hide();
      const hidden = await visibleOfProgram();
      await click(3);
      const shown = await waitFor(
        async () => {
          const now = await visibleOfProgram();
          return now.length > hidden.length ? now : undefined;
        },
        { what: "the menu" },
      );
      assert.ok(
        !shown.includes(await mainWindowId(ctx.env)),
        "the main window stays hidden",
      );
      await ctx.env.x("xdotool", ["key", "Escape"]);
    });
  },
);
