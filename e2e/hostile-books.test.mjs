// Books built to hurt a reader, and calls built to hurt the program, against
// the real program: each book is refused with its reason and not kept, or
// imported and opened, while the page answers every trivial script within
// ANSWER_MS and the program with all its processes stays under PEAK_PSS_MB.
//
// The helpers at the top are shared by every block of this file:
//   programPssMb(groupPid)        proportional set size of the program and its web processes
//   watchPss(groupPid)            samples it every 100 ms: { peak(), stop() }
//   answer(session, script)       a trivial script, answered within ANSWER_MS or a failure
//   keepAnswering(session, ...)   polls a script until a condition holds, every answer in time
//   withProgram(options, body)    a sandboxed program under watch, checked and closed after `body`
//   toastsScript, libraryFiles(sandbox), dragFiles(paths, sandbox)
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import {
  coverBombEpub,
  deepChapterEpub,
  deepScriptEpub,
  entityEpub,
  hugeChapterEpub,
  imageBombEpub,
  manyChaptersEpub,
  markupNameEpub,
  svgFirstPageEpub,
  zipBombEpub,
} from "../tools/fixtures/hostile-epub.mjs";
import { attachProgram, makeSandbox, startProgram } from "./lib/webdriver.mjs";

export const ANSWER_MS = 1_000;
export const PEAK_PSS_MB = 1_024;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const repo = resolve(fileURLToPath(new URL("..", import.meta.url)));

/** PSS in MB of every process in the process group of `groupPid` (the program and its web processes), the driver left out. */
export function programPssMb(groupPid) {
  let total = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const group = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
      if (group !== groupPid || comm.startsWith("WebKitWebDriver")) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${name}/smaps_rollup`, "utf8"));
      if (pss) total += Number(pss[1]) / 1024;
    } catch {
      // the process ended while being read
    }
  }
  return total;
}

/** Samples programPssMb every `intervalMs`; `stop()` takes a last sample and gives the peak. */
export function watchPss(groupPid, intervalMs = 100) {
  let peak = 0;
  const sample = () => (peak = Math.max(peak, programPssMb(groupPid)));
  const timer = setInterval(sample, intervalMs);
  return {
    peak: () => peak,
    stop() {
      clearInterval(timer);
      return sample();
    },
  };
}

/** Runs a trivial script; a failure names the wait when no answer comes within `ms`. */
export async function answer(session, script = "return 1", ms = ANSWER_MS) {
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

/**
 * Asks `script` every 200 ms, each answer within ANSWER_MS, until `until`
 * holds for its value (within `within` ms), then for `afterwards` ms more;
 * gives the value and the slowest answer. `pss`, when given, must stay under
 * PEAK_PSS_MB all along, so that a runaway page is stopped at once.
 */
export async function keepAnswering(session, script, until, { within = 60_000, afterwards = 2_000, pss } = {}) {
  let slowest = 0;
  let found;
  const end = Date.now() + within;
  for (let after = Infinity; Date.now() < after; ) {
    const { value, ms } = await answer(session, script);
    slowest = Math.max(slowest, ms);
    if (after === Infinity && until(value)) {
      found = value;
      after = Date.now() + afterwards;
    }
    if (after === Infinity && Date.now() > end) assert.fail(`not within ${within} ms; last answer: ${JSON.stringify(value)}`);
    if (pss) assert.ok(pss.peak() < PEAK_PSS_MB, `peak PSS ${Math.round(pss.peak())} MB`);
    await sleep(200);
  }
  return { value: found, slowest };
}

export const toastsScript = "return [...document.querySelectorAll('.toast')].map((t) => t.textContent)";
const shellScript = "return document.readyState === 'complete' && !!document.querySelector('.app-shell')";
const readerScript = "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader')?.dataset.state ?? null";

// The web-content processes of the program (ps shows 15 characters of the name).
function webProcesses(groupPid) {
  const out = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(groupPid)], { encoding: "utf8" });
  return out
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter(([, comm]) => comm === "WebKitWebProces")
    .map(([pid]) => Number(pid));
}

const dataDir = (sandbox) => join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
// A fresh profile gets the starter book; the tests look past it.
const isStarter = (file) => file.endsWith("_The_Night_Reader.epub");

/** The library's books and saved positions, the starter book left out. */
export function libraryFiles(sandbox) {
  const folder = join(dataDir(sandbox), "books");
  const books = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".epub") && !isStarter(f)) : [];
  const file = join(dataDir(sandbox), "book-locations.json");
  const positions = existsSync(file) ? Object.keys(JSON.parse(readFileSync(file, "utf8"))).filter((f) => !isStarter(f)) : [];
  return { books, positions };
}

/**
 * Starts the program in a sandbox (`sandbox`, or a fresh one removed
 * afterwards) with `args`, waits for the shell with the page answering, and
 * runs `body({ session, sandbox, pss })` while PSS is watched; the peak must
 * stay under PEAK_PSS_MB. `prepare(sandbox)` runs before the start.
 */
export async function withProgram({ args = [], sandbox: given, prepare } = {}, body) {
  const sandbox = given ?? makeSandbox();
  try {
    await prepare?.(sandbox);
    const session = await startProgram({ sandbox, args: typeof args === "function" ? args(sandbox) : args });
    const pss = watchPss(session.driver.pid);
    try {
      await session.waitFor(shellScript, 30_000);
      const result = await body({ session, sandbox, pss });
      const peak = pss.stop();
      assert.ok(peak < PEAK_PSS_MB, `peak PSS of the program and its web processes ${Math.round(peak)} MB`);
      return result;
    } finally {
      pss.stop();
      await session.close();
    }
  } finally {
    if (!given) sandbox.remove();
  }
}

const DRAG_SOURCE = process.env.PELIO_DRAG_SOURCE ?? join(repo, "build", "e2e", "pelio-e2e-drag-source");

/** Drags `paths` from another X client onto the middle of the screen (inside the centred window); resolves when dropped. */
export function dragFiles(paths, sandbox) {
  return new Promise((ok, fail) => {
    const child = spawn(DRAG_SOURCE, ["--to", "640,400", ...paths.map((p) => pathToFileURL(p).href)], {
      env: { ...process.env, ...sandbox.env },
      stdio: ["ignore", "inherit", "inherit"],
    });
    const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
    child.on("error", fail);
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (code === 0) ok();
      else fail(new Error(`the drag helper exited with ${code}`));
    });
  });
}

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
