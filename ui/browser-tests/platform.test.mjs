import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { emitEvent, launch, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test("the bridge the program injects calls the fake core and hears its events", async () => {
  const { page, calls, errors, close } = await openPage(browser, {
    echo: (args) => args,
    three_bytes: () => new Uint8Array([0, 1, 255]),
    fails: () => { throw "Models not downloaded"; },
  });
  await page.waitForSelector(".app-shell");
  // Start-up calls come in the page's own time: wait until they stop.
  for (let seen = -1; seen !== calls.length; ) {
    seen = calls.length;
    await page.waitForTimeout(500);
  }
  const startup = calls.length;
  const result = await page.evaluate(async () => {
    const ipc = window.__PELIO_IPC__;
    const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e }));
    const bytes = await ipc.invoke("three_bytes");
    return {
      base: ipc.base,
      echo: await ipc.invoke("echo", { text: "hé" }),
      bytes: [bytes instanceof ArrayBuffer, [...new Uint8Array(bytes)]],
      fails: await settle(ipc.invoke("fails")),
      unknown: await settle(ipc.invoke("no_such")),
      view: await ipc.invoke("echo", { data: new Uint8Array([1, 2, 3, 4]).subarray(1, 3) }),
      // The injected bridge stays: page scripts can neither replace nor change it.
      fixed: Object.isFrozen(ipc) && !Reflect.deleteProperty(window, "__PELIO_IPC__") && window.__PELIO_IPC__ === ipc,
      keyless: await settle(fetch(ipc.base + "echo", { method: "POST", body: "{}" }).then((r) => r.json())),
    };
  });
  assert.deepEqual(result, {
    base: "http://ipc.localhost/",
    echo: { text: "hé" },
    bytes: [true, [0, 1, 255]],
    fails: { rejected: "Models not downloaded" },
    unknown: { rejected: "Command no_such not found" },
    view: { data: [2, 3] },
    fixed: true,
    keyless: { value: "Refused: the call carries no valid invoke key" },
  });
  // The read-aloud client checks for downloaded voice models at start-up, in its own time.
  const made = calls.slice(startup).filter((c) => c.command !== "check_tts_models");
  assert.deepEqual(made.map((c) => c.command), ["three_bytes", "echo", "fails", "no_such", "echo"]);
  assert.deepEqual(made[1].args, { text: "hé" });

  await page.evaluate(() => {
    window.__got = [];
    window.__id = window.__PELIO_IPC__.listen("progress", (e) => window.__got.push(e));
  });
  await emitEvent(page, "progress", { n: 1 });
  await emitEvent(page, "progress", { n: 2 });
  await page.evaluate(() => window.__PELIO_IPC__.unlisten("progress", window.__id));
  await emitEvent(page, "progress", { n: 3 });
  const got = await page.evaluate(() => window.__got);
  assert.deepEqual(got.map((e) => [e.event, e.payload.n]), [["progress", 1], ["progress", 2]]);
  assert.deepEqual(errors, []);
  await close();
});
