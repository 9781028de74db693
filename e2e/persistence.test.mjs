import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

test("localStorage written in one run is read in the next", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  try {
    const value = `kept-${Date.now()}`;
    const first = await startProgram({ sandbox });
    try {
      await first.waitFor("return document.readyState === 'complete'");
      await first.execute("localStorage.setItem('pelio.e2e', arguments[0]); return null", [value]);
      // Closing "main" ends the program with its helper processes, and the
      // value is on disk by then.
      await first.closeWindow();
      await first.waitForProgramExit();
    } finally {
      await first.close();
    }
    assert.ok(existsSync(join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "webview")), "website data lives under the app data folder");

    const second = await startProgram({ sandbox });
    try {
      await second.waitFor("return document.readyState === 'complete'");
      assert.equal(await second.execute("return localStorage.getItem('pelio.e2e')"), value);
    } finally {
      await second.close();
    }
  } finally {
    sandbox.remove();
  }
});
