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

test("the window's commands read and set its title and closing \"main\" ends the program", { timeout: 60_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    const result = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__PELIO_IPC__;
      (async () => {
        const before = await ipc.invoke("plugin:window|title");
        await ipc.invoke("plugin:window|set_title", { title: "Pelio – Book" });
        const missing = await ipc.invoke("plugin:window|set_title", {}).catch((e) => e);
        return { before, after: await ipc.invoke("plugin:window|title"), size: await ipc.invoke("plugin:window|inner_size"), missing };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(result.before, "Pelio");
    assert.equal(result.after, "Pelio – Book");
    assert.ok(result.size.width >= 640 && result.size.height >= 480, JSON.stringify(result.size));
    assert.equal(result.missing, "invalid args `title` for command `plugin:window|set_title`: command plugin:window|set_title missing required key title");
    // Later than the script's own answer, which the driver still waits for.
    await session.execute("setTimeout(() => window.__PELIO_IPC__.invoke('plugin:window|close'), 200); return null");
    await session.waitForProgramExit();
  } finally {
    await session.close();
    sandbox.remove();
  }
});
