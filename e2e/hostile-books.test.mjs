// Books built to hurt a reader, named on the command line of the real
// program: each is refused with its reason and not kept, while the page
// keeps answering and the program's processes stay small.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { deepChapterEpub, hugeChapterEpub, zipBombEpub } from "../tools/fixtures/hostile-epub.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const ANSWER_MS = 2_000;
const PEAK_RSS_MB = 1_536;

// Resident memory of the program and its web processes, in MB (shared
// libraries count in each process, so this is an upper bound).
function programRssMb(driverPid) {
  let out = "";
  try {
    out = execFileSync("ps", ["-o", "rss=,comm=", "-g", String(driverPid)], { encoding: "utf8" });
  } catch {
    return 0;
  }
  return out
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .filter(([rss, comm]) => rss && comm && !comm.startsWith("WebKitWebDriver"))
    .reduce((sum, [rss]) => sum + Number(rss) / 1024, 0);
}

// A trivial script, answered within `ms` or a failure naming the wait.
async function answer(session, script, ms) {
  const started = Date.now();
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`the page did not answer a trivial script within ${ms} ms`)), ms);
  });
  try {
    const value = await Promise.race([session.execute(script), late]);
    return { value, ms: Date.now() - started };
  } finally {
    clearTimeout(timer);
  }
}

const BOOKS = [
  ["a 4 MB zip bomb (one chapter inflating to 4 GiB)", "Bomb.epub", () => zipBombEpub(), "the book unpacks to more than 1 GB"],
  ["a small book with one 50 MB chapter", "Huge.epub", () => hugeChapterEpub(), "a chapter is larger than 16 MB (OEBPS/ch1.xhtml)"],
  ["a chapter nested 100 000 levels deep", "Deep.epub", () => deepChapterEpub(), "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
];

for (const [what, name, build, reason] of BOOKS) {
  test(`${what}, named on the command line, is refused with its reason and not kept; the page answers throughout`, { timeout: 120_000 }, async (t) => {
    const sandbox = makeSandbox();
    const path = join(sandbox.root, name);
    writeFileSync(path, build());
    const session = await startProgram({ sandbox, args: [path] });
    let peak = 0;
    const sampler = setInterval(() => (peak = Math.max(peak, programRssMb(session.driver.pid))), 100);
    try {
      const toast = `This book was not imported: ${reason}.`;
      const toasts = "return [...document.querySelectorAll('.toast')].map((t) => t.textContent)";
      await session.waitFor("return document.readyState === 'complete' && !!document.querySelector('.app-shell')", 30_000);
      let slowest = 0;
      // Until the refusal shows, then a little longer: the page must never stall.
      for (let end = Date.now() + 60_000, after = Infinity; Date.now() < after; ) {
        const { value, ms } = await answer(session, toasts, ANSWER_MS);
        slowest = Math.max(slowest, ms);
        if (after === Infinity && value.some((text) => text.includes(toast))) after = Date.now() + 2_000;
        if (Date.now() > end) assert.fail(`no refusal within 60 s; toasts: ${JSON.stringify(value)}`);
        // Stop at once rather than let a runaway page take the machine.
        assert.ok(peak < PEAK_RSS_MB, `peak resident memory ${Math.round(peak)} MB`);
        await new Promise((r) => setTimeout(r, 200));
      }
      peak = Math.max(peak, programRssMb(session.driver.pid));
      assert.ok(peak < PEAK_RSS_MB, `peak resident memory ${Math.round(peak)} MB`);

      const data = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
      // A fresh profile gets the starter book; nothing else may be there.
      const starter = (file) => file.endsWith("_The_Night_Reader.epub");
      const books = existsSync(join(data, "books")) ? readdirSync(join(data, "books")) : [];
      assert.deepEqual(books.filter((file) => !starter(file)), [], "nothing kept in the library folder");
      const positions = existsSync(join(data, "book-locations.json")) ? JSON.parse(readFileSync(join(data, "book-locations.json"), "utf8")) : {};
      assert.deepEqual(Object.keys(positions).filter((file) => !starter(file)), []);
      assert.equal(await session.execute("return document.querySelector('.app-reader[data-visible=\"true\"]') !== null"), false);
      assert.ok(existsSync(path), "the user's file stays where it was");
      const failures = session.output().filter((l) => l.includes("Failed to import externally opened EPUB:"));
      assert.equal(failures.length, 1, failures.join("\n"));
      assert.ok(failures[0].includes(reason), failures[0]);
      t.diagnostic(`${name}: peak ${Math.round(peak)} MB, slowest answer ${slowest} ms`);
    } finally {
      clearInterval(sampler);
      await session.close();
      sandbox.remove();
    }
  });
}

// ---- Hostile sign-in links ---------------------------------------------------
// Any program on the desktop can launch a pelio:// link. One that looks like
// the browser's Google reply, arriving while a real sign-in waits, must not
// end that sign-in: only the reply that carries the sign-in's own state counts.
// (Imports are named apart from the file's own, so the blocks stay independent.)
import * as oauthProcesses from "node:child_process";
import * as oauthRunner from "node:test";
import { startWebService as startOauthWebService } from "../tools/standin/webService.mjs";
import { PROGRAM as OAUTH_SECOND_LAUNCH, TEST_SERVICES_PROGRAM as OAUTH_PROGRAM, makeSandbox as makeOauthSandbox, startProgram as startOauthProgram } from "./lib/webdriver.mjs";

oauthRunner.describe("hostile oauth links", () => {
  let sandbox;
  let service;
  let session;

  const launch = (link) => {
    const run = oauthProcesses.spawnSync(OAUTH_SECOND_LAUNCH, [link], { env: { ...process.env, ...sandbox.env }, encoding: "utf8", timeout: 15_000 });
    assert.equal(run.status, 0, `${link}: ${run.stderr}`);
  };
  const loginText = () => session.execute("return document.querySelector('.login-card')?.textContent ?? ''");

  oauthRunner.before(async () => {
    sandbox = makeOauthSandbox();
    service = await startOauthWebService();
    session = await startOauthProgram({ sandbox, binary: OAUTH_PROGRAM });
    await session.waitFor("return document.readyState === 'complete'");
    const settings = { dbApiUri: service.origin, webServiceOrigin: service.origin, connectivityProbeBase: service.origin };
    await session.reload(`localStorage.setItem("pelio.settings.loopback", arguments[0])`, [JSON.stringify(settings)]);
    await session.waitFor("return !!window.__pelioServiceDouble && !!document.querySelector('.navigation-rail')", 30_000);
  });

  oauthRunner.after(async () => {
    await session?.close();
    await service?.stop();
    sandbox?.remove();
  });

  oauthRunner.test("forged replies during a Google sign-in are ignored; the browser's own reply still signs in", { timeout: 120_000 }, async () => {
    await session.execute(`window.__oauthLinks = []; window.__PELIO_IPC__.listen("deep-link://new-url", (e) => window.__oauthLinks.push(...e.payload)); return true;`);
    await session.execute("document.querySelector('.rail-item--account').click(); return true;");
    await session.waitFor("return !!document.querySelector('.login-card .google-button')");
    await session.execute("document.querySelector('.login-card .google-button').click(); return true;");
    const opened = () =>
      session.executeAsync("const done = arguments[arguments.length - 1]; window.__PELIO_IPC__.invoke('test_opened_urls').then(done, (e) => done([String(e)]));");
    let address;
    for (const end = Date.now() + 20_000; !address; await new Promise((r) => setTimeout(r, 100))) {
      [address] = await opened();
      if (!address && Date.now() > end) throw new Error("the opener was never asked for the authorization address");
    }
    const reply = await session.execute("return window.__pelioServiceDouble.authorize(arguments[0], 'reader@example.com');", [address]);
    const realCode = new URL(reply).searchParams.get("code");

    // An attacker's code, an error, and the real code under a made-up state: none is the browser's reply.
    const forged = ["pelio://oauth?code=attacker-code", "pelio://oauth?error=access_denied&state=guessed", `pelio://oauth?code=${realCode}&state=guessed`];
    for (const link of forged) launch(link);
    await session.waitFor(`return window.__oauthLinks.length === ${forged.length}`);
    // Time enough for an exchange to start, had one of them been taken for a reply.
    await new Promise((r) => setTimeout(r, 1_500));
    assert.deepEqual(await session.execute("return window.__pelioServiceDouble.exchanges();"), []);
    assert.ok((await loginText()).includes("Finish signing in in your browser."), await loginText());
    assert.equal(await session.execute("return document.querySelector('.login-card .login-error')?.textContent ?? ''"), "");

    launch(reply);
    await session.waitFor("return !document.querySelector('.login-card') && !!document.querySelector('.rail-item--account[title=\"Sign out\"]')", 30_000);
    const exchanges = await session.execute("return window.__pelioServiceDouble.exchanges();");
    assert.deepEqual(exchanges.map((e) => e.code), [realCode]);
  });
});
