import assert from "node:assert/strict";
import { test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

test("the program opens \"main\" showing the embedded page on the app origin", { timeout: 60_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    assert.equal(await session.title(), "Pelio");
    await session.waitFor("return document.querySelector('#title')?.textContent === 'Pelio'");
    assert.equal(await session.execute("return location.href"), "app://localhost/");
    assert.equal(await session.execute("return window.isSecureContext && !!crypto.subtle"), true);
    assert.equal(await session.execute("return typeof window.__PELIO_IPC__.invoke"), "function");
  } finally {
    await session.close();
    sandbox.remove();
  }
});
