import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test("the built page renders its root view without script errors", async () => {
  const { page, errors, close } = await openPage(browser);
  await page.waitForSelector("#title");
  assert.equal(await page.textContent("#title"), "Pelio");
  assert.deepEqual(errors, []);
  await close();
});
