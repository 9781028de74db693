import assert from "node:assert/strict";
import { test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

test("the program opens its window and runs a script in the page", { timeout: 60_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    assert.equal(await session.title(), "Pelio");
    assert.equal(await session.execute("return 6 * 7"), 42);
    assert.equal(await session.execute("return document.querySelector('h1').textContent"), "Pelio");
  } finally {
    await session.close();
    sandbox.remove();
  }
});
