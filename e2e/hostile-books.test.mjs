// Books built to hurt a reader, and calls built to hurt the program, against
// the real program: each book is refused with its reason and not kept, or
// imported and opened, while the page answers every trivial script within
// ANSWER_MS and the program with all its processes stays under PEAK_PSS_MB.
// The shared helpers are in ./lib/hostile.mjs.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { coverBombEpub, deepChapterEpub, deepScriptEpub, entityEpub, hugeChapterEpub, imageBombEpub, manyChaptersEpub, markupNameEpub, svgFirstPageEpub, zipBombEpub } from "../tools/fixtures/hostile-epub.mjs";
import { addBookSources } from "../tools/standin/bookSources.mjs";
import { startWebService } from "../tools/standin/webService.mjs";
import { navigatingBook, outreachBook, startRecorder } from "./lib/bookFrames.mjs";
import { dragTo } from "./lib/dragDrop.mjs";
import { ANSWER_MS, PEAK_PSS_MB, answer, dataDir, dragFiles, keepAnswering, libraryFiles, programPssMb, readerScript, sleep, toastsScript, watchPss, webProcesses, withProgram } from "./lib/hostile.mjs";
import { byText, centreOf, openStoreWithStandIn } from "./lib/store.mjs";
import { PROGRAM, TEST_SERVICES_PROGRAM, attachProgram, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const refusal = (reason) => `This book was not imported: ${reason}.`;
const MARKUP_NAME = "<img src=x onerror=alert(1)>.xhtml";

// [what, file name, bytes, reason]
const REFUSED = [
  ["a 4 MB zip bomb (one chapter inflating to 4 GiB)", "Bomb.epub", () => zipBombEpub(), "the book unpacks to more than 1 GB"],
  ["a small book with one 50 MB chapter", "Huge.epub", () => hugeChapterEpub(), "a chapter is larger than 16 MB (OEBPS/ch1.xhtml)"],
  ["a chapter nested 100 000 levels deep", "Deep.epub", () => deepChapterEpub(), "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
  ["a chapter of entities that expand to a billion words", "Laughs.epub", () => entityEpub(), "a chapter declares entities of its own, which no book needs (OEBPS/ch1.xhtml)"],
  ["a chapter of entities nested 2000 deep", "Chain.epub", () => entityEpub({ chain: 2000 }), "a chapter declares entities of its own, which no book needs (OEBPS/ch1.xhtml)"],
  ["a stored chapter whose script nests 100 000 elements", "Script.epub", () => deepScriptEpub(), "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
  ["a cover PNG declaring 100 000 x 100 000 pixels", "Cover.epub", () => coverBombEpub(), "an image in the book is larger than 40 megapixels (OEBPS/cover.png is 100000 × 100000 pixels)"],
  ["a picture in a chapter, a JPEG declaring 65 000 x 65 000 pixels", "Picture.epub", () => imageBombEpub({ format: "jpeg", width: 65_000, height: 65_000 }), "an image in the book is larger than 40 megapixels (OEBPS/bomb.jpeg is 65000 × 65000 pixels)"],
  ["a book of 20 000 chapters", "Many.epub", () => manyChaptersEpub(), "the book holds more than 5000 files (20004)"],
  ["a deep chapter whose file name is markup", "Named.epub", () => markupNameEpub({ body: "<div>".repeat(300) + "</div>".repeat(300) }), `a chapter is nested more than 256 levels deep (OEBPS/${MARKUP_NAME})`],
];

describe("books that are refused", () => {
  test("every book, named on the command line of one launch, is refused with its reason and not kept; the page answers throughout", { timeout: 170_000 }, async (t) => {
    const gone = "Gone.epub";
    await withProgram(
      {
        prepare: (sandbox) => REFUSED.forEach(([, name, build]) => writeFileSync(join(sandbox.root, name), build())),
        args: (sandbox) => [...REFUSED.map(([, name]) => join(sandbox.root, name)), join(sandbox.root, gone)],
      },
      async ({ session, sandbox, pss }) => {
        // Imported one after another; each toast shows for a while, so the page is asked until each was seen.
        const expected = new Set([...REFUSED.map(([, , , reason]) => refusal(reason)), `Failed to open EPUB from the system: `]);
        const seen = new Set();
        const { slowest } = await keepAnswering(
          session,
          toastsScript,
          (toasts) => {
            for (const text of expected) if (toasts.some((toast) => toast.includes(text))) seen.add(text);
            return seen.size === expected.size;
          },
          { within: 120_000, pss },
        );
        assert.deepEqual(libraryFiles(sandbox), { books: [], positions: [] }, "nothing kept");
        assert.equal(await session.execute(readerScript), null, "no book open");
        for (const [what, name, , reason] of REFUSED) {
          assert.ok(existsSync(join(sandbox.root, name)), `the user's file stays where it was: ${name}`);
          const failures = session.output().filter((l) => l.includes("Failed to import externally opened EPUB:") && l.includes(join(sandbox.root, name)));
          assert.equal(failures.length, 1, `${what}: ${failures.join("\n")}`);
          assert.ok(failures[0].includes(reason), failures[0]);
        }
        // A name is shown as text: the markup in it is no element of the page.
        assert.equal(await session.execute("return document.querySelector('.toast img') !== null"), false);
        t.diagnostic(`${REFUSED.length} books: peak PSS ${Math.round(pss.peak())} MB, slowest answer ${slowest} ms`);

        // Calls say why too: a lone surrogate in an argument, and a path that cannot be read.
        const refused = await session.executeAsync(
          `const done = arguments[arguments.length - 1];
           window.__PELIO_IPC__.invoke("read_epub_file", { path: "a\\ud800b.epub" }).then(() => done("answered"), (e) => done(String(e)));`,
        );
        assert.match(refused, /^invalid args for command `read_epub_file`: the body is not valid JSON at byte \d+: a string holds half of a UTF-16 surrogate pair/);
        const failure = session.output().find((l) => l.includes("Failed to import externally opened EPUB:") && l.includes(gone));
        assert.ok(failure, "the unreadable path failed");
      },
    );
  });

  test("books dropped on the window are refused with their reasons one by one and not kept", { timeout: 120_000 }, async (t) => {
    await withProgram({}, async ({ session, sandbox, pss }) => {
      const dropped = [
        [join(sandbox.root, "Laughs.epub"), entityEpub(), REFUSED[3][3]],
        [join(sandbox.root, "Cover.epub"), coverBombEpub(), REFUSED[6][3]],
      ];
      for (const [path, bytes] of dropped) writeFileSync(path, bytes);
      await dragFiles(dropped.map(([path]) => path), sandbox);
      const seen = new Set();
      const { slowest } = await keepAnswering(
        session,
        toastsScript,
        (toasts) => {
          for (const [, , reason] of dropped) if (toasts.some((text) => text.includes(refusal(reason)))) seen.add(reason);
          return seen.size === dropped.length;
        },
        { pss },
      );
      assert.deepEqual(libraryFiles(sandbox), { books: [], positions: [] });
      assert.equal(await session.execute(readerScript), null);
      t.diagnostic(`peak PSS ${Math.round(pss.peak())} MB, slowest answer ${slowest} ms`);
    });
  });
});

describe("books that are imported and opened", () => {
  test("a small book whose chapter's file name is markup and a book whose first page is an SVG document are imported and opened; the page answers throughout", { timeout: 120_000 }, async (t) => {
    const books = [
      ["Named.epub", markupNameEpub()],
      ["Drawn.epub", svgFirstPageEpub()],
    ];
    await withProgram(
      {
        prepare: (sandbox) => books.forEach(([name, bytes]) => writeFileSync(join(sandbox.root, name), bytes)),
        args: (sandbox) => books.map(([name]) => join(sandbox.root, name)),
      },
      async ({ session, sandbox, pss }) => {
        // Imported one after the other; the last one imported is the one open.
        const { slowest } = await keepAnswering(session, readerScript, (state) => state === "ready" && libraryFiles(sandbox).books.length === 2, { pss });
        assert.equal(await session.execute("return document.querySelector('.app-reader').textContent.includes('SVG First Page')"), true);
        t.diagnostic(`peak PSS ${Math.round(pss.peak())} MB, slowest answer ${slowest} ms`);
      },
    );
  });
});

describe("a library kept by an older version", () => {
  test("holding the cover-bomb book: every start answers within a second, lists it without its cover and keeps thumbnails of the others", { timeout: 180_000 }, async (t) => {
    const sandbox = makeSandbox();
    try {
      // As an older version left it: the files and their positions, no index, no thumbnails.
      const books = join(dataDir(sandbox), "books");
      mkdirSync(books, { recursive: true });
      writeFileSync(join(books, "2025-01-01-10-00-00_Cover_Bomb.epub"), coverBombEpub());
      writeFileSync(join(books, "2025-01-02-10-00-00_Lighthouse.epub"), epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
      writeFileSync(
        join(dataDir(sandbox), "book-locations.json"),
        JSON.stringify({ "2025-01-01-10-00-00_Cover_Bomb.epub": "0", "2025-01-02-10-00-00_Lighthouse.epub": "0" }),
      );
      const cards = `return [...document.querySelectorAll('.book-card__open[aria-label^="Open "]')].map((b) =>
        b.getAttribute('aria-label') + (b.querySelector('.book-cover__image') ? ' (cover)' : ''))`;
      const listed = (names) => names.includes("Open Cover Bomb") && names.includes("Open The Lighthouse Keeper (cover)");
      // The first start reads each book once and keeps what it draws.
      await withProgram({ sandbox }, async ({ session, pss }) => {
        const { slowest } = await keepAnswering(session, cards, listed, { within: 30_000, afterwards: 3_000, pss });
        t.diagnostic(`first start: peak PSS ${Math.round(pss.peak())} MB, slowest answer ${slowest} ms`);
      });
      assert.ok(existsSync(join(dataDir(sandbox), "library-index.json")), "the library index is kept");
      assert.deepEqual(readdirSync(join(books, "covers")), ["2025-01-02-10-00-00_Lighthouse.epub.jpg"]);
      // The next start draws from what was kept; opened from the library, the book shows without its cover.
      await withProgram({ sandbox }, async ({ session, pss }) => {
        const listing = await keepAnswering(session, cards, listed, { within: 30_000, afterwards: 1_000, pss });
        await session.execute(`document.querySelector('.book-card__open[aria-label="Open Cover Bomb"]').click(); return null`);
        const opening = await keepAnswering(session, readerScript, (state) => state === "ready", { pss });
        t.diagnostic(`second start and open: peak PSS ${Math.round(pss.peak())} MB, slowest answer ${Math.max(listing.slowest, opening.slowest)} ms`);
      });
    } finally {
      sandbox.remove();
    }
  });
});

describe("the page hung with a book open", () => {
  test("is found without any input, ended and reloaded, and the reloaded page names the book it closed", { timeout: 180_000 }, async () => {
    const sandbox = makeSandbox();
    const book = join(sandbox.root, "Lighthouse.epub");
    writeFileSync(book, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
    // WebKit ends a driver session with the page's web process: attach, and start a second session after.
    const program = await attachProgram({ sandbox, args: [book] });
    const pss = watchPss(program.program.pid);
    try {
      const before = await program.newSession();
      await before.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader')?.dataset.state === 'ready'", 60_000);
      const hung = webProcesses(program.program.pid);
      // A chapter the engine cannot finish stands in here as a loop that never ends; nothing touches the page after it.
      await before.execute("window.__hung = true; setTimeout(() => { for (;;) {} }, 100); return null");
      for (const end = Date.now() + 60_000; webProcesses(program.program.pid).some((pid) => hung.includes(pid)); await sleep(500))
        if (Date.now() > end) assert.fail("the hung web process is still running after 60 s");
      const after = await program.newSession(60_000);
      await after.waitFor("return !window.__hung && document.readyState === 'complete'", 30_000);
      const notice = "The page stopped responding while “The Lighthouse Keeper” was open, so it was reloaded and the book was closed.";
      await keepAnswering(after, toastsScript, (toasts) => toasts.some((text) => text.includes(notice)), { within: 20_000, afterwards: 0 });
      assert.equal(await after.execute("return document.querySelector('.app-reader[data-visible=\"true\"]') !== null"), false, "the book stays closed");
      assert.ok(pss.stop() < PEAK_PSS_MB);
    } finally {
      pss.stop();
      program.stop();
      sandbox.remove();
    }
  });
});

// ---- Hostile sign-in links ---------------------------------------------------
// Any program on the desktop can launch a pelio:// link. One that looks like
// the browser's Google reply, arriving while a real sign-in waits, must not
// end that sign-in: only the reply that carries the sign-in's own state counts.
// (Imports are named apart from the file's own, so the blocks stay independent.)

describe("hostile oauth links", () => {
  let sandbox;
  let service;
  let session;

  const launch = (link) => {
    const run = spawnSync(PROGRAM, [link], { env: { ...process.env, ...sandbox.env }, encoding: "utf8", timeout: 15_000 });
    assert.equal(run.status, 0, `${link}: ${run.stderr}`);
  };
  const loginText = () => session.execute("return document.querySelector('.login-card')?.textContent ?? ''");

  before(async () => {
    sandbox = makeSandbox();
    service = await startWebService();
    session = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM });
    await session.waitFor("return document.readyState === 'complete'");
    const settings = { dbApiUri: service.origin, webServiceOrigin: service.origin, connectivityProbeBase: service.origin };
    await session.reload(`localStorage.setItem("pelio.settings.loopback", arguments[0])`, [JSON.stringify(settings)]);
    await session.waitFor("return !!window.__pelioServiceDouble && !!document.querySelector('.navigation-rail')", 30_000);
  });

  after(async () => {
    await session?.close();
    await service?.stop();
    sandbox?.remove();
  });

  test("forged replies during a Google sign-in are ignored; the browser's own reply still signs in", { timeout: 120_000 }, async () => {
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
  const TRIVIAL_MS = ANSWER_MS;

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
    mkdirSync(join(config, "plain"), { recursive: true });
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
    mkdirSync(downloads);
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
    assert.deepEqual(libraryFiles(sandbox), { books: [], positions: [] }, "nothing kept in the library");
    healthy();
  });
});

// ----- Store downloads that never end or never stop growing -----

describe("hostile downloads", () => {
  const STALL_MS = 3_000;
  const TRIVIAL_MS = ANSWER_MS;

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
      assert.deepEqual(libraryFiles(sandbox).books.map((f) => f.replace(/^.*_/, "")), ["the-garden-of-morning.epub"]);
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
