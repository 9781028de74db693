// Books built to hurt a reader, named on the command line of the real
// program: each is refused with its reason and not kept, while the page
// keeps answering and the program's processes stay small.
import assert from "node:assert/strict";
import * as oauthProcesses from "node:child_process";
import * as oauthRunner from "node:test";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync, mkdirSync as makeDir, symlinkSync } from "node:fs";
import { join } from "node:path";
import { test, describe } from "node:test";
import { deepChapterEpub, hugeChapterEpub, zipBombEpub } from "../tools/fixtures/hostile-epub.mjs";
import { makeSandbox, startProgram, PROGRAM as OAUTH_SECOND_LAUNCH, TEST_SERVICES_PROGRAM as OAUTH_PROGRAM, makeSandbox as makeOauthSandbox, startProgram as startOauthProgram, TEST_SERVICES_PROGRAM } from "./lib/webdriver.mjs";
import { startWebService as startOauthWebService, startWebService } from "../tools/standin/webService.mjs";
import { pathToFileURL } from "node:url";
import { navigatingBook, outreachBook, startRecorder } from "./lib/bookFrames.mjs";
import { dragTo } from "./lib/dragDrop.mjs";
import { addBookSources } from "../tools/standin/bookSources.mjs";
import { byText, centreOf, openStoreWithStandIn } from "./lib/store.mjs";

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

// Hostile calls and sources: what the page may do to the program's own
// folders, where a book's frame may go and what it may load, and files that
// are not files. Each test starts the program with a fresh HOME.

describe("hostile calls", () => {
  const PEAK_PSS_MB = 1_024;
  const TRIVIAL_MS = 1_000;

  // Proportional memory of the program and every process it started, in MB.
  function programPssMb(driverPid) {
    let out = "";
    try {
      out = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(driverPid)], { encoding: "utf8" });
    } catch {
      return 0;
    }
    let kb = 0;
    for (const [pid, comm] of out.split("\n").map((l) => l.trim().split(/\s+/))) {
      if (!pid || !comm || comm.startsWith("WebKitWebDriver")) continue;
      try {
        kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      } catch {
        // the process ended meanwhile
      }
    }
    return kb / 1024;
  }

  // A started program with its memory sampled and every trivial script timed.
  async function launch(t, { args = [], sandbox = makeSandbox() } = {}) {
    const session = await startProgram({ sandbox, args });
    const watch = { peakMb: 0, slowestMs: 0, slowest: "" };
    const sampler = setInterval(() => (watch.peakMb = Math.max(watch.peakMb, programPssMb(session.driver.pid))), 100);
    t.after(async () => {
      clearInterval(sampler);
      await session.close();
      sandbox.remove();
    });
    // Runs a trivial script: it must answer within a second.
    const ask = async (script) => {
      const { value, ms } = await answer(session, script, TRIVIAL_MS * 5);
      if (ms > watch.slowestMs) Object.assign(watch, { slowestMs: ms, slowest: script });
      return value;
    };
    const until = async (script, ms = 30_000) => {
      for (const end = Date.now() + ms; ; ) {
        const value = await ask(script);
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    const call = (command, callArgs) =>
      session.executeAsync(
        `const [command, args, done] = arguments;
         window.__PELIO_IPC__.invoke(command, args).then((v) => done({ ok: v ?? null }), (e) => done({ refused: String(e) }));`,
        [command, callArgs],
      );
    const healthy = () => {
      assert.ok(watch.peakMb < PEAK_PSS_MB, `peak PSS of all processes ${Math.round(watch.peakMb)} MB`);
      assert.ok(watch.slowestMs < TRIVIAL_MS, `a trivial script took ${watch.slowestMs} ms: ${watch.slowest}`);
      t.diagnostic(`peak PSS ${Math.round(watch.peakMb)} MB, slowest trivial script ${watch.slowestMs} ms`);
    };
    // Start-up is not what is timed.
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete' && !!document.querySelector('.app-shell')", 30_000);
    return { session, sandbox, ask, until, call, healthy };
  }

  const data = (sandbox) => join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");

  test("a folder that holds the web view's data is neither moved, copied over nor removed, also recursively", { timeout: 120_000 }, async (t) => {
    const { sandbox, until, call, healthy } = await launch(t);
    const local = data(sandbox);
    const config = join(sandbox.env.XDG_CONFIG_HOME, "com.pelioapp");
    for (const end = Date.now() + 20_000; !existsSync(join(local, "webview")) || !existsSync(join(local, "books")); ) {
      if (Date.now() > end) assert.fail("the web view's data and the library are in the local-data folder");
      await new Promise((r) => setTimeout(r, 200));
    }
    makeDir(join(config, "plain"), { recursive: true });
    const AppConfig = 13;
    const AppLocalData = 15;
    const attempts = [
      ["plugin:fs|rename", { oldPath: local, newPath: join(config, "moved") }, local],
      ["plugin:fs|rename", { oldPath: ".", newPath: "moved", options: { oldPathBaseDir: AppLocalData, newPathBaseDir: AppConfig } }, "."],
      ["plugin:fs|rename", { oldPath: join(local, "books", ".."), newPath: join(config, "moved") }, join(local, "books", "..")],
      ["plugin:fs|rename", { oldPath: join(config, "plain"), newPath: local }, local],
      ["plugin:fs|remove", { path: local, options: { recursive: true } }, local],
      ["plugin:fs|remove", { path: ".", options: { baseDir: AppLocalData, recursive: true } }, "."],
      ["plugin:fs|remove", { path: local }, local],
      ["plugin:fs|copy_file", { fromPath: local, toPath: join(config, "copy") }, local],
    ];
    // The refusal is the one a denied path gets.
    const denied = await call("plugin:fs|read_dir", { path: join(local, "webview") });
    assert.deepEqual(denied, { refused: `forbidden path: ${join(local, "webview")}` });
    for (const [command, args, named] of attempts) {
      assert.deepEqual(await call(command, args), { refused: `forbidden path: ${named}` }, `${command} ${JSON.stringify(args)}`);
    }
    assert.ok(existsSync(join(local, "webview")), "the web view's data stays");
    assert.ok(existsSync(join(local, "books")), "the library stays");
    assert.ok(!existsSync(join(config, "moved")) && !existsSync(join(config, "copy")));
    assert.ok(existsSync(join(config, "plain")));
    // Folders that hold nothing denied are moved and removed as before.
    assert.deepEqual(await call("plugin:fs|rename", { oldPath: join(config, "plain"), newPath: join(config, "kept") }), { ok: null });
    assert.deepEqual(await call("plugin:fs|remove", { path: join(config, "kept"), options: { recursive: true } }), { ok: null });
    assert.ok(!existsSync(join(config, "kept")));
    healthy();
  });

  const READER_READY = "return !!document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]')";
  // The reader lays the book out again once after it shows; a section's
  // window is taken after that.
  const SETTLE_MS = 1_500;
  // Shows section `index` and keeps its window as window.__bookWindow once
  // the section document has `ready` (a selector) in it.
  async function showSection(session, until, index, ready) {
    // Not waited for: the view may animate the turn, and an idle window
    // need not draw the frames that would end it.
    await session.execute(`document.querySelector("foliate-view").goTo(arguments[0]).catch(() => {}); return true;`, [index]);
    await until(
      `const doc = document.querySelector("foliate-view").renderer.getContents().find((c) => c.index === ${index})?.doc;
       if (!doc?.querySelector(${JSON.stringify(ready)})) return false;
       window.__bookWindow = doc.defaultView;
       return true;`,
      20_000,
    );
  }

  test("a book's frame stays on the book: a chapter takes it neither to the program's page, nor outside, nor to a data page", { timeout: 180_000 }, async (t) => {
    const server = await startRecorder();
    t.after(() => server.close());
    const targets = [
      ["app", "app://localhost/index.html"],
      ["root", "app://localhost/"],
      ["outside", `${server.origin}/navigated`],
      ["data", "data:text/html,<p>elsewhere</p>"],
    ];
    const sandbox = makeSandbox();
    const path = join(sandbox.root, "Elsewhere.epub");
    writeFileSync(path, navigatingBook(targets));
    const { session, ask, until, healthy } = await launch(t, { sandbox, args: [path] });
    await until(READER_READY, 60_000);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    for (const [index, [name]] of targets.entries()) {
      await showSection(session, until, index, "section");
      // The chapter asks to leave a second after it shows.
      await new Promise((r) => setTimeout(r, 2_500));
      const where = await ask(`const w = window.__bookWindow;
        try {
          return { href: w.location.href, text: w.document.body?.textContent.trim() ?? "", shells: w.document.querySelectorAll(".app-shell").length };
        } catch (error) {
          return { href: "(elsewhere: " + error + ")" };
        }`);
      assert.match(where.href, /^blob:app:\/\/localhost\//, `${name}: the frame went to ${where.href}`);
      assert.equal(where.text, `Chapter ${name} stays here.`, name);
      assert.equal(where.shells, 0, `${name}: no interface in the book's frame`);
    }
    assert.equal(await ask("return document.querySelectorAll('.app-shell').length"), 1);
    assert.deepEqual(server.hits().requests, [], "nothing reached the outside server");
    healthy();
  });

  test("a book loads nothing from outside when it is read, while its own image, style sheet, font and data: image show", { timeout: 180_000 }, async (t) => {
    const server = await startRecorder();
    t.after(() => server.close());
    const sandbox = makeSandbox();
    const path = join(sandbox.root, "Reaching Out.epub");
    writeFileSync(path, outreachBook(server.origin));
    const { session, until, healthy } = await launch(t, { sandbox, args: [path] });
    await until(READER_READY, 60_000);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    await showSection(session, until, 0, "#data-image");
    const own = await until(
      `const doc = document.querySelector("foliate-view").renderer.getContents().find((c) => c.index === 0)?.doc;
       const images = ["own-image", "data-image"].map((id) => doc?.getElementById(id));
       const face = doc && [...doc.fonts].find((f) => f.family.replace(/"/g, "") === "BookFont");
       if (!face || !images.every((img) => img?.complete)) return false;
       if (face.status === "unloaded" || face.status === "loading") return void face.load().catch(() => {}), false;
       return {
         images: images.map((img) => img.naturalWidth),
         border: doc.defaultView.getComputedStyle(doc.querySelector(".own")).borderLeftWidth,
         font: face.status,
       };`,
      20_000,
    );
    assert.deepEqual(own, { images: [30, 30], border: "7px", font: "loaded" });
    await showSection(session, until, 1, "text");
    // Time for whatever either page would still load.
    await new Promise((r) => setTimeout(r, 2_000));
    assert.deepEqual(server.hits(), { connections: 0, requests: [] }, "nothing reached the outside server");
    healthy();
  });

  test("a pipe or a link to /dev/zero dropped on the window is refused at once and its import ends", { timeout: 120_000 }, async (t) => {
    const sandbox = makeSandbox();
    const downloads = join(sandbox.root, "Downloads");
    makeDir(downloads);
    const pipe = join(downloads, "pipe.epub");
    const zero = join(downloads, "zero.epub");
    execFileSync("mkfifo", [pipe]);
    symlinkSync("/dev/zero", zero);
    const { until, call, healthy } = await launch(t, { sandbox });
    // The middle of the screen lies inside the centred window.
    const status = await dragTo(640, 400, [pathToFileURL(pipe).href, pathToFileURL(zero).href], { ...process.env, ...sandbox.env });
    assert.equal(status, 0, "the window accepted the drop");
    const toasts = await until(
      `const importing = [...document.querySelectorAll(".loading-card")].some((c) => c.textContent.includes("Importing book"));
       const toasts = [...document.querySelectorAll(".toast")].map((t) => t.textContent);
       return !importing && toasts.some((t) => /import/i.test(t)) && toasts;`,
      15_000,
    );
    t.diagnostic(`toasts: ${JSON.stringify(toasts)}`);
    for (const path of [pipe, zero]) {
      const read = await call("plugin:fs|read_file", { path });
      assert.match(read.refused ?? "", /: it is not a regular file$/, `${path}: ${JSON.stringify(read)}`);
    }
    const books = readdirSync(join(data(sandbox), "books")).filter((f) => !f.endsWith("_The_Night_Reader.epub"));
    assert.deepEqual(books, [], "nothing kept in the library folder");
    healthy();
  });
});

// ----- Store downloads that never end or never stop growing -----

describe("hostile downloads", () => {
  const STALL_MS = 3_000;
  const TRIVIAL_MS = 1_000;
  const PEAK_PSS_MB = 1_536;

  // Proportional memory of the program and its web processes, in MB.
  function programPssMb(driverPid) {
    let pids = [];
    try {
      pids = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(driverPid)], { encoding: "utf8" })
        .split("\n")
        .map((line) => line.trim().split(/\s+/))
        .filter(([pid, comm]) => pid && comm && !comm.startsWith("WebKitWebDriver"))
        .map(([pid]) => pid);
    } catch {
      return 0;
    }
    let kb = 0;
    for (const pid of pids) {
      try {
        kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      } catch {
        // gone meanwhile
      }
    }
    return kb / 1024;
  }

  test("a download with no size that grows to 900 MB and one that sends a byte a second are stopped with their reasons; the next book is added and the page answers throughout", { timeout: 180_000 }, async (t) => {
    const sandbox = makeSandbox();
    const service = await startWebService();
    addBookSources(service);
    const origin = service.origin;
    const streams = new Set();
    const hostile = (id, path) =>
      service.route("GET", `/extensions/standard-ebooks/download/book/${id}.json`, () => ({
        json: { downloads: [{ url: `${origin}${path}`, format: "epub", filename: `${id}.epub` }] },
      }));
    hostile("the-lamp-of-morning", "/hostile/endless.epub");
    hostile("the-river-of-morning", "/hostile/trickle.epub");
    // 900 MB of zeros, announced by no length.
    service.route("GET", "/hostile/endless.epub", () => ({
      respond: async (res, cors) => {
        streams.add(res);
        res.writeHead(200, { ...cors, "content-type": "application/epub+zip" });
        const piece = Buffer.alloc(1 << 20);
        for (let n = 0; n < 900 && !res.destroyed; n++) if (!res.write(piece)) await new Promise((r) => res.once("drain", r).once("close", r));
        res.end();
      },
    }));
    // A byte a second, for ever.
    service.route("GET", "/hostile/trickle.epub", () => ({
      respond: async (res, cors) => {
        streams.add(res);
        res.writeHead(200, { ...cors, "content-type": "application/epub+zip", "content-length": String(1 << 20) });
        while (!res.destroyed) {
          res.write("P");
          await new Promise((r) => setTimeout(r, 1_000));
        }
      },
    }));

    const session = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM, env: { PELIO_TEST_DOWNLOAD_STALL_MS: String(STALL_MS) } });
    let peak = 0;
    const sampler = setInterval(() => (peak = Math.max(peak, programPssMb(session.driver.pid))), 200);
    try {
      await openStoreWithStandIn(session, origin);

      let slowest = 0;
      const until = async (script, what, ms = 30_000) => {
        for (const end = Date.now() + ms; ; ) {
          const { value, ms: took } = await answer(session, script, TRIVIAL_MS);
          slowest = Math.max(slowest, took);
          assert.ok(peak < PEAK_PSS_MB, `peak memory ${Math.round(peak)} MB`);
          if (value) return value;
          if (Date.now() > end) assert.fail(`${what} within ${ms} ms; notices: ${JSON.stringify(await session.execute("return window.__toasts"))}`);
          await new Promise((r) => setTimeout(r, 100));
        }
      };
      const clickOn = async (find, what) => {
        const box = await until(centreOf(find), what);
        await session.clickAt(box);
      };
      const settled = "const p = document.querySelector('.store-detail-panel'); return !!p && !p.hasAttribute('data-transition') && getComputedStyle(p).transform === 'none';";

      await clickOn(byText(".navigation-rail .rail-item", "Store"), "the Store tab");
      const books = ["The Lamp of Morning", "The River of Morning", "The Garden of Morning"];
      for (const title of books) {
        await clickOn(`return document.querySelector('.store-book-card__open[aria-label=${JSON.stringify(`View details for ${title}`)}]');`, `the card of ${title}`);
        await until(settled, "the details");
        await clickOn(byText(".store-detail-get", "Add to Library"), `Add to Library of ${title}`);
        await clickOn("return document.querySelector('.store-detail-close');", "the close button");
        await until("return !document.querySelector('.store-detail-panel')", "the details closed");
      }

      // Each hostile download ends with its notice; the last book goes through.
      const wanted = ["Failed to download The Lamp of Morning", "Failed to download The River of Morning", "Book saved locally"];
      await until(`return ${JSON.stringify(wanted)}.every((text) => window.__toasts.includes(text)) && document.querySelectorAll('.loading-card').length === 0`, "the queue's end", 120_000);
      const failures = session.output().filter((l) => l.includes("Failed to download extension book:"));
      assert.equal(failures.length, 2, failures.join("\n"));
      assert.ok(failures[0].includes(`Download is larger than ${256 * 1024 * 1024} bytes`), failures[0]);
      assert.ok(failures[1].includes(`127.0.0.1:${service.port} made no progress for 3 seconds`), failures[1]);
      const data = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
      assert.deepEqual(readdirSync(join(data, "store-downloads")), []);
      assert.deepEqual(readdirSync(join(data, "books")).filter((f) => !f.endsWith("_The_Night_Reader.epub")).map((f) => f.replace(/^.*_/, "")), ["the-garden-of-morning.epub"]);
      t.diagnostic(`peak ${Math.round(peak)} MB, slowest answer ${slowest} ms`);
    } finally {
      clearInterval(sampler);
      for (const res of streams) res.destroy();
      await session.close();
      await service.stop();
      sandbox.remove();
    }
  });
});
