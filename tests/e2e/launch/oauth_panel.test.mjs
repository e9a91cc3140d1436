// The sign-in panel on the real window under a window manager: the main
// window becomes a 324x482 panel in the top-right corner of the work area,
// kept above others, and comes back exactly as it was.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";

import {
  SKIVRA,
  geometry,
  invoke,
  mainWindowId,
  samePlace,
  startFirst,
  steadyGeometry,
  waitFor,
  wmState,
} from "./launch_env.mjs";

const SCREEN = { width: 1920, height: 1080 }; // Xvfb's screen; openbox keeps no panels
const MARGIN = 24;

describe(
  "sign-in panel",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let ctx;
    let id;

    before(async () => {
      ctx = await startFirst();
      id = await mainWindowId(ctx.env);
      await steadyGeometry(ctx.env, id);
    });

    after(async () => {
      await ctx?.env.stop();
    });

    // A failed test must not leave the next one a panel.
    afterEach(async () => {
      await restore();
    });

    const show = () => invoke(ctx.driver, "show_desktop_oauth_panel");
    const restore = () => invoke(ctx.driver, "restore_desktop_oauth_panel");
    const wm = (action) => ctx.env.x("wmctrl", ["-i", "-r", id, "-b", action]);

    async function settledGeometry(check, what) {
      return waitFor(
        async () => {
          const g = await geometry(ctx.env, id);
          return check(g) ? g : undefined;
        },
        { what },
      );
    }

    // `exact`: the frame was already the normal one when the panel read it. A
    // window manager draws no side borders on a maximized or full-screen window
    // and adds them only after leaving that state, later than the panel reads
    // its outer size; the panel may then sit those few pixels further right.
    async function expectPanel({ exact }) {
      const g = await settledGeometry(
        (g) =>
          g.width === 324 && g.height === 482 && g.y - g.frame.top === MARGIN,
        "the panel's size and place",
      );
      const outerWidth = g.width + g.frame.left + g.frame.right;
      const expectedX = SCREEN.width - (outerWidth + MARGIN);
      if (exact) {
        assert.equal(g.x - g.frame.left, expectedX);
      } else {
        const off = g.x - g.frame.left - expectedX;
        assert.ok(
          off >= 0 && off <= g.frame.left + g.frame.right,
          `x off by ${off}`,
        );
      }
      const state = await wmState(ctx.env, id);
      assert.ok(state.includes("_NET_WM_STATE_ABOVE"), state.join());
      assert.ok(!state.includes("_NET_WM_STATE_MAXIMIZED_HORZ"), state.join());
      assert.ok(!state.includes("_NET_WM_STATE_FULLSCREEN"), state.join());
      return g;
    }

    test("becomes the top-right panel and comes back to its size and place", async () => {
      assert.deepEqual(
        await restore(),
        { ok: true, value: false },
        "not a panel yet",
      );
      const normal = await geometry(ctx.env, id);
      assert.deepEqual(await show(), { ok: true, value: true });
      const panel = await expectPanel({ exact: true });
      assert.deepEqual(
        await show(),
        { ok: true, value: false },
        "already a panel",
      );
      assert.deepEqual(
        await geometry(ctx.env, id),
        panel,
        "the second call changed nothing",
      );

      assert.deepEqual(await restore(), { ok: true, value: true });
      await settledGeometry((g) => samePlace(g, normal), "the normal geometry");
      assert.ok(!(await wmState(ctx.env, id)).includes("_NET_WM_STATE_ABOVE"));
      assert.deepEqual(await restore(), { ok: true, value: false });
    });

    // Only the state is checked: under an X window manager the size put back
    // and the state entered again reach it in separate requests, and which
    // normal geometry it keeps behind the state is its own choice.
    for (const [name, action, atom] of [
      [
        "maximized",
        "maximized_vert,maximized_horz",
        "_NET_WM_STATE_MAXIMIZED_HORZ",
      ],
      ["full-screen", "fullscreen", "_NET_WM_STATE_FULLSCREEN"],
    ]) {
      test(`a ${name} window becomes the panel and comes back ${name}`, async () => {
        await wm(`add,${action}`);
        const inState = async () => (await wmState(ctx.env, id)).includes(atom);
        await waitFor(inState, { what: name });

        assert.deepEqual(await show(), { ok: true, value: true });
        await expectPanel({ exact: false });
        assert.deepEqual(await restore(), { ok: true, value: true });
        await waitFor(inState, { what: `${name} again` });
        await wm(`remove,${action}`);
        await waitFor(async () => !(await inState()), { what: `${name} left` });
      });
    }
  },
);
