// save_export_file in the real program with GTK's file chooser, answered
// through the keyboard and mouse as a user would (xdotool under Xvfb, with a
// window manager so the dialog takes the keyboard).
import assert from "node:assert/strict";
import { readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { DesktopEnv, sleep, waitFor } from "../desktop/desktop_env.mjs";
import { SKIVRA, invoke, launchProgram } from "./services_env.mjs";

const DIALOG = "Save transcript export";
// Where GTK's chooser puts its "Create Folder" button and its name entry,
// relative to the dialog's top-left corner and right edge (Adwaita, 1x).
const NEW_FOLDER_FROM_RIGHT = 25;
const TOOLBAR_Y = 76;
const NAME_ENTRY_Y = 26;

describe(
  "saving an export",
  { skip: !SKIVRA && "SKIVRA_BINARY is not set" },
  () => {
    let env;
    let driver;
    let dir;
    const startFolder = process.cwd();

    before(async () => {
      env = await DesktopEnv.start({ windowManager: true });
      dir = await env.tempDir("skivra-save-");
      // GTK's chooser opens in the working folder: make that the test's own.
      process.chdir(dir);
      ({ driver } = await launchProgram(env, dir));
    });

    after(async () => {
      process.chdir(startFolder);
      await env?.stop();
    });

    const xdo = (...args) => env.x("xdotool", args);
    const dialogs = () => env.visibleWindows(DIALOG);

    // Starts a save from the page without waiting for its reply.
    async function startSave(filename, dataBase64) {
      await driver.execute(
        `window.__save = null;
       window.__SKIVRA_IPC__.invoke("save_export_file", arguments[0]).then(
         (value) => { window.__save = { ok: true, value }; },
         (error) => { window.__save = { ok: false, error }; });`,
        [{ filename, dataBase64 }],
      );
    }
    const reply = () => driver.execute("return window.__save;");

    // Waits for the dialog, gives it the keyboard, returns its geometry.
    async function openDialog() {
      const [id] = await waitFor(
        async () => ((await dialogs()).length ? dialogs() : undefined),
        {
          what: "the save dialog",
        },
      );
      await xdo("windowactivate", "--sync", id);
      const { stdout } = await env.x("xwininfo", ["-id", id]);
      const number = (label) =>
        Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
      await sleep(300);
      return {
        id,
        x: number("Absolute upper-left X"),
        y: number("Absolute upper-left Y"),
        width: number("Width"),
        height: number("Height"),
      };
    }
    // True when a dialog of the program stands over the window `owner`.
    async function questionOver(owner) {
      let ids = [];
      try {
        ids = (
          await xdo("search", "--onlyvisible", "--class", "skivra")
        ).stdout.split("\n");
      } catch {
        return false; // nothing found
      }
      for (const id of ids.filter(Boolean)) {
        const { stdout } = await env.x("xprop", [
          "-id",
          id,
          "WM_TRANSIENT_FOR",
        ]);
        const match = /window id # (0x[0-9a-f]+)/.exec(stdout);
        if (match && Number(match[1]) === Number(owner)) return true;
      }
      return false;
    }
    const click = (x, y) =>
      xdo("mousemove", String(x), String(y), "click", "1");
    const type = async (text) => {
      await xdo("type", "--delay", "5", text);
      await sleep(300); // let the entry's completion settle before a key that acts on it
    };
    // Presses Return until the dialog answers (a Return can go to the entry's completion).
    async function confirm() {
      return waitFor(
        async () => {
          const got = await reply();
          if (got) return got;
          if ((await dialogs()).length) await xdo("key", "Return");
          return undefined;
        },
        { what: "the save reply", interval: 1500 },
      );
    }

    test("invalid Base64 fails before any dialog is shown", async () => {
      const result = await invoke(driver, "save_export_file", {
        filename: "notes.txt",
        dataBase64: "Zm9v YmFy",
      });
      assert.deepEqual(result, {
        ok: false,
        error:
          "Failed to decode export file: invalid length 9: not a multiple of 4 (padding is required)",
      });
      await sleep(500);
      assert.deepEqual(await dialogs(), []);
    });

    test("closing the dialog cancels with an empty path", async () => {
      await startSave("notes.txt", "bm90ZXM=");
      await openDialog();
      await xdo("key", "Escape");
      const result = await waitFor(reply, { what: "the save reply" });
      assert.deepEqual(result, {
        ok: true,
        value: { cancelled: true, path: "" },
      });
      await waitFor(async () => (await dialogs()).length === 0, {
        what: "the dialog gone",
      });
    });

    test("the decoded bytes land in folders made in the dialog", async () => {
      const bytes = Buffer.from([0, 1, 2, 0xff, 0xfe, 0x0a, 0x0d, 0x41]);
      await startSave("report.srt", bytes.toString("base64"));
      const box = await openDialog();
      // The chooser starts in the program's working folder, the test's own.
      let folder = dir;
      for (const name of ["new", "nested"]) {
        await click(
          box.x + box.width - NEW_FOLDER_FROM_RIGHT,
          box.y + TOOLBAR_Y,
        );
        await sleep(400);
        await type(name);
        await xdo("key", "Return");
        folder = path.join(folder, name);
        await waitFor(async () => (await stat(folder)).isDirectory(), {
          what: folder,
        });
        await sleep(300);
      }
      await click(box.x + box.width / 2, box.y + NAME_ENTRY_Y);
      await xdo("key", "ctrl+a");
      await type("report.srt");
      const result = await confirm();
      const written = path.join(dir, "new", "nested", "report.srt");
      assert.deepEqual(result, {
        ok: true,
        value: { cancelled: false, path: written },
      });
      assert.deepEqual(await readFile(written), bytes);
    });

    test("the cleaned name is proposed and replacing a file asks first", async () => {
      const target = path.join(dir, "a_b_c_.srt");
      await writeFile(target, "an older export");
      await startSave(
        "a/b:c?.srt",
        Buffer.from("new export").toString("base64"),
      );
      const box = await openDialog();
      // Keep the proposed name and put the folder in front of it.
      await xdo("key", "Home");
      await type(`${dir}/`);
      await xdo("key", "Return");
      // GTK asks in a dialog of its own before replacing; until the user agrees
      // nothing is written or answered.
      await waitFor(() => questionOver(box.id), {
        what: "the replace question",
      });
      assert.equal(await reply(), null);
      assert.equal(await readFile(target, "utf8"), "an older export");
      const result = await confirm(); // Return takes the confirmation's default, Replace
      assert.deepEqual(result, {
        ok: true,
        value: { cancelled: false, path: target },
      });
      assert.equal(await readFile(target, "utf8"), "new export");
    });
  },
);
