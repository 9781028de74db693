import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

test("the program opens \"main\" showing the embedded page on the app origin", { timeout: 60_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    assert.equal(await session.title(), "Pelio");
    await session.waitFor("return document.querySelector('.navigation-rail__brand')?.textContent === 'Pelio'");
    assert.equal(await session.execute("return location.href"), "app://localhost/");
    assert.equal(await session.execute("return window.isSecureContext && !!crypto.subtle"), true);
    assert.equal(await session.execute("return typeof window.__PELIO_IPC__.invoke"), "function");
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("the page may read the window's title and size but not set them; closing \"main\" ends the program", { timeout: 60_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    const result = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__PELIO_IPC__;
      (async () => {
        const before = await ipc.invoke("plugin:window|title");
        const refused = await ipc.invoke("plugin:window|set_title", { title: "Pelio – Book" }).catch((e) => e);
        const close = await ipc.invoke("plugin:window|close").catch((e) => e);
        return { before, after: await ipc.invoke("plugin:window|title"), size: await ipc.invoke("plugin:window|inner_size"), refused, close };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(result.before, "Pelio");
    assert.equal(result.after, "Pelio");
    assert.ok(result.size.width >= 640 && result.size.height >= 480, JSON.stringify(result.size));
    // The capability grants queries only: nothing that changes the window.
    assert.equal(result.refused, "plugin:window|set_title not allowed: the command is not granted");
    assert.equal(result.close, "plugin:window|close not allowed: the command is not granted");
    await session.closeWindow();
    await session.waitForProgramExit();
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("\"main\" carries the program's 32 x 32 icon", { timeout: 60_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return document.readyState === 'complete'");
    // _NET_WM_ICON: width, height, then one ARGB value per pixel, rows from the top.
    const out = execFileSync("xprop", ["-name", "Pelio", "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"], {
      encoding: "utf8",
      timeout: 10_000,
    });
    const values = out.slice(out.indexOf("=") + 1).split(",").map((v) => Number(v.trim()));
    assert.deepEqual(values.slice(0, 2), [32, 32], out.slice(0, 200));
    assert.equal(values.length, 2 + 32 * 32);
    const pixel = (x, y) => values[2 + y * 32 + x] >>> 0;
    assert.equal(pixel(0, 0) >>> 24, 0, "the rounded corner is transparent");
    assert.equal(pixel(2, 16), 0xff2b4c7e, "the square's blue");
    assert.equal(pixel(10, 12) >>> 24, 0xff, "the page is opaque");
  } finally {
    await session.close();
    sandbox.remove();
  }
});
