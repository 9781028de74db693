// The web-view health monitor of the real program: a killed web process is
// reported and the page reloaded; a stall is written while it lasts and
// announced to the page when it ends.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { attachProgram, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function reportFile(sandbox) {
  return join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "webview-health.json");
}

function readReport(sandbox) {
  try {
    return readFileSync(reportFile(sandbox), "utf8");
  } catch {
    return null;
  }
}

async function waitForReport(sandbox, expected, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const text = readReport(sandbox);
    if (text === expected) return;
    if (Date.now() > end) throw new Error(`report file holds ${JSON.stringify(text)}, expected ${expected}`);
    await sleep(50);
  }
}

// Waits for a page with the bridge, riding out a page that is reloading.
async function waitForPage(session, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await session.execute("return !!window.__PELIO_IPC__ && document.readyState === 'complete'")) return;
    } catch {
      // the web process is gone or starting again
    }
    if (Date.now() > end) throw new Error("the page did not come back");
    await sleep(100);
  }
}

function invoke(session, command) {
  return session
    .executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__PELIO_IPC__.invoke(arguments[0]).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
      [command],
    )
    .then((r) => {
      if (r.error !== undefined) throw new Error(r.error);
      return r.ok;
    });
}

// The web-content processes started for the program (ps shows 15 characters).
function webProcesses(session) {
  const out = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(session.driver.pid)], { encoding: "utf8" });
  return out
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter(([, comm]) => comm === "WebKitWebProces")
    .map(([pid]) => Number(pid));
}

test("a killed web process is reported, the page reloads and its start takes the report once", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  // WebKit ends a driver session when the page's process dies, so the test
  // attaches to the running program and opens a second session afterwards.
  const program = await attachProgram({ sandbox });
  try {
    const before = await program.newSession();
    await waitForPage(before);
    await before.execute("window.__beforeCrash = true; return null");
    const pids = webProcesses(before);
    assert.ok(pids.length > 0, "a web process is running");
    for (const pid of pids) process.kill(pid, "SIGKILL");

    await waitForReport(sandbox, '{"problem":"crashed"}', 10_000);
    const after = await program.newSession();
    await waitForPage(after);
    assert.equal(await after.execute("return window.__beforeCrash ?? null"), null, "a new document");
    assert.ok(webProcesses(after).every((pid) => !pids.includes(pid)), "a new web process");
    // The reloaded interface takes the report as it starts (and sends it as
    // a usage event); it is gone afterwards and nobody gets it twice.
    const end = Date.now() + 10_000;
    while (existsSync(reportFile(sandbox)) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.equal(existsSync(reportFile(sandbox)), false, "the page took the report at its start");
    assert.equal(await invoke(after, "take_webview_health_report"), null);
    // The new web process's extension carries large replies again.
    const large = await after.executeAsync(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__PELIO_IPC__;
       ipc.invoke("test_bytes_of_size", { size: 1 << 20 }).then(
         (b) => done({ length: b.byteLength, last: new Uint8Array(b)[(1 << 20) - 1], ...ipc.sideDeliveries() }),
         (e) => done({ error: String(e) }));`,
    );
    assert.deepEqual(large, { length: 1 << 20, last: ((1 << 20) - 1) * 31 & 255, shared: 1, base64: 0 });
  } finally {
    program.stop();
    sandbox.remove();
  }
});

test("a 7-second stall is written meanwhile and announced in whole seconds", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await waitForPage(session);
    await session.execute(`
      window.__health = [];
      window.__PELIO_IPC__.listen("webview-health", (e) => window.__health.push(e.payload));
      setTimeout(() => {
        const end = Date.now() + 7000;
        while (Date.now() < end) {}
      }, 100);
      return null`);
    await sleep(500);
    // WebKit notices a silent web process only when it next tries to reach
    // it: send a key press, which the page handles once the loop is over.
    const input = session
      .actions([{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "a" }, { type: "keyUp", value: "a" }] }])
      .catch((error) => error);
    await waitForReport(sandbox, '{"problem":"unresponsive"}', 8_000);
    const inputResult = await input;
    assert.ok(!(inputResult instanceof Error), `input was delivered: ${inputResult}`);

    const events = await session.waitFor("return window.__health.length > 0 && window.__health", 15_000);
    assert.equal(events.length, 1);
    assert.equal(events[0].problem, "stalled");
    assert.ok(Number.isInteger(events[0].seconds) && events[0].seconds >= 1 && events[0].seconds <= 7, JSON.stringify(events[0]));
    assert.deepEqual(Object.keys(events[0]), ["problem", "seconds"]);
    assert.equal(existsSync(reportFile(sandbox)), false, "the stall is not left in the file");
    assert.equal(await invoke(session, "take_webview_health_report"), null);
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("a page silent for 20 s is ended and reloaded at the library; the book it had open is not opened again", { timeout: 180_000 }, async () => {
  const sandbox = makeSandbox();
  const book = join(sandbox.root, "Lighthouse.epub");
  writeFileSync(book, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
  const program = await attachProgram({ sandbox, args: [book] });
  try {
    const before = await program.newSession();
    await waitForPage(before);
    await before.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null", 60_000);
    const pids = webProcesses(before);
    // A section the engine cannot finish stands in here as a loop that never ends.
    await before.execute("setTimeout(() => { for (;;) {} }, 100); return null");
    await sleep(500);
    // WebKit notices a silent page when it next tries to reach it.
    void before.actions([{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "a" }, { type: "keyUp", value: "a" }] }], 10_000).catch(() => {});
    await waitForReport(sandbox, '{"problem":"unresponsive"}', 10_000);

    // 20 s after WebKit called it unresponsive the monitor ends it; a new
    // web process shows the page again.
    const session = { driver: { pid: program.program.pid } };
    for (const end = Date.now() + 60_000; webProcesses(session).some((pid) => pids.includes(pid)); ) {
      if (Date.now() > end) assert.fail("the silent web process is still running");
      await sleep(200);
    }
    const after = await program.newSession(60_000);
    await waitForPage(after, 60_000);
    // The reloaded page took the report at its start and shows the library.
    const end = Date.now() + 10_000;
    while (existsSync(reportFile(sandbox)) && Date.now() < end) await sleep(100);
    assert.equal(existsSync(reportFile(sandbox)), false, "the page took the report at its start");
    await after.waitFor("return document.querySelector('.app-shell') !== null", 20_000);
    await sleep(2_000);
    assert.equal(await after.execute("return document.querySelector('.app-reader[data-visible=\"true\"]') !== null"), false);
    assert.deepEqual(await invoke(after, "initialize_external_open_listener"), []);
    const books = readdirSync(join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "books")).filter((f) => f.endsWith(".epub") && !f.endsWith("_The_Night_Reader.epub"));
    assert.equal(books.length, 1, books.join(", "));
  } finally {
    program.stop();
    sandbox.remove();
  }
});

test("a page waiting for the user to close a script dialog is left alone, however long it waits", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await waitForPage(session);
    const pids = webProcesses(session);
    // The page cannot answer the monitor's questions while the dialog is up.
    await session.execute("setTimeout(() => alert('Still here?'), 100); return null");
    await sleep(35_000);
    assert.deepEqual(webProcesses(session), pids, "the same web process");
    assert.equal(session.output().filter((l) => l.includes("ending it and reloading")).length, 0);
  } finally {
    await session.close();
    sandbox.remove();
  }
});
