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

// ----- Store downloads that never end or never stop growing -----
import { describe } from "node:test";
import { addBookSources } from "../tools/standin/bookSources.mjs";
import { startWebService } from "../tools/standin/webService.mjs";
import { byText, centreOf, openStoreWithStandIn } from "./lib/store.mjs";
import { TEST_SERVICES_PROGRAM } from "./lib/webdriver.mjs";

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
