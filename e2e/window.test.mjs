import assert from "node:assert/strict";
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
