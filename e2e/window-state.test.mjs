// The main window's size and position outlive a restart in the same user
// folders; a state file that does not parse, or a position on no monitor, is
// not applied. Xvfb runs no window manager, so the X server honours every
// move and resize the program asks for.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let stateFile;

before(() => {
  sandbox = makeSandbox();
  const config = join(sandbox.env.XDG_CONFIG_HOME, "com.pelioapp");
  mkdirSync(config, { recursive: true });
  stateFile = join(config, ".window-state.json");
});

after(() => sandbox?.remove());

async function until(check, what, ms = 10_000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last.ok) return last.value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(last.value)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Starts the program in the shared sandbox and runs `body` with the session,
// the window's rectangle as first shown, and the screen's size; then closes
// the window the way a user does and waits until the program has ended.
async function run(body) {
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    const screen = await session.execute("return { width: screen.width, height: screen.height }");
    const rect = await session.windowRect();
    await body(session, rect, screen);
    await session.closeWindow();
    await session.waitForProgramExit();
  } finally {
    await session.close();
  }
}

// The size the program computes for a monitor of this size (48 pixels of
// margin, within 640 x 480 to 1280 x 800).
function defaultSize(screen) {
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  return { width: clamp(screen.width - 48, 640, 1280), height: clamp(screen.height - 48, 480, 800) };
}

function savedMain() {
  return JSON.parse(readFileSync(stateFile, "utf8")).main;
}

// The first run starts on a corrupt file, so that the same run shows that it
// is ignored, that a change is saved soon after, and that the close saves.
const wanted = { x: 37, y: 51, width: 900, height: 640 };

test("a corrupt state file is ignored; a resize and move is saved when it happens and at the close", { timeout: 60_000 }, async () => {
  writeFileSync(stateFile, '{"main": {"wid');
  await run(async (session, first, screen) => {
    assert.deepEqual({ width: first.width, height: first.height }, defaultSize(screen));
    await session.setWindowRect(wanted);
    await until(async () => {
      const value = await session.windowRect();
      return { ok: JSON.stringify(value) === JSON.stringify(wanted), value };
    }, "the new rectangle");
    // Saved soon after the change, not only at the close: a crash keeps it.
    await until(() => {
      let value;
      try {
        value = savedMain();
      } catch {
        // still the corrupt file
      }
      return { ok: value?.width === wanted.width && value?.x === wanted.x, value };
    }, "the state file to follow the change", 5_000);
    // Spoiled again: the close must write the state by itself.
    writeFileSync(stateFile, "{");
  });
  assert.deepEqual(savedMain(), { ...wanted, maximized: false, visible: true, decorated: true, fullscreen: false });
});

test("after a restart the window has the saved size and position", { timeout: 60_000 }, async () => {
  await run(async (session, restored) => {
    assert.deepEqual(restored, wanted);
    const inner = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__PELIO_IPC__.invoke("plugin:window|inner_size").then(done, (e) => done(String(e)));`);
    assert.deepEqual(inner, { width: wanted.width, height: wanted.height });
  });
});

test("a saved position on no monitor is dropped; the saved size still applies", { timeout: 60_000 }, async () => {
  writeFileSync(stateFile, JSON.stringify({ main: { width: 700, height: 500, x: 90_000, y: -90_000 } }));
  await run(async (session, rect, screen) => {
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 700, height: 500 });
    // Centred, as a window with no saved position is.
    assert.ok(Math.abs(rect.x - (screen.width - 700) / 2) <= 1, JSON.stringify(rect));
    assert.ok(Math.abs(rect.y - (screen.height - 500) / 2) <= 1, JSON.stringify(rect));
  });
});
