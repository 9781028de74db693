// The reading history in the real window: the Home view's card and year
// chart over a week of generated history, and reading time that a session
// of reading leaves in reading-history-v1.json for the next start.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { makeSandbox, startProgram, TEST_SERVICES_PROGRAM } from "./lib/webdriver.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const SHOTS = join(repo, "build", "test-results", "screenshots");
const fixtures = epubFixtures();
const lighthouse = fixtures.find((f) => f.name === "lighthouse.epub");
const longWatch = fixtures.find((f) => f.name === "long-watch.epub");

const pad = (n) => String(n).padStart(2, "0");
const localKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysAgo = (n) => {
  const d = new Date();
  return localKey(new Date(d.getFullYear(), d.getMonth(), d.getDate() - n, 12));
};
async function waitUntil(check, what, ms = 15_000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const appData = (sandbox) => join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
const historyFile = (sandbox) => join(appData(sandbox), "reading-history-v1.json");

// Signed-out history of this device: a week of two library books and one
// book that is not in the library, and scattered days of the months before.
function generatedHistory() {
  const deviceId = randomUUID();
  const entries = [];
  const add = (book, date, readingSeconds, listeningSeconds) =>
    entries.push({ id: randomUUID(), userId: "", deviceId, contentKey: book.key, title: book.title, author: book.author, date, readingSeconds, listeningSeconds });
  const keeper = { key: lighthouse.book.identifiers[0], title: lighthouse.book.title, author: lighthouse.book.authors[0] };
  const watch = { key: longWatch.book.identifiers[0], title: longWatch.book.title, author: longWatch.book.authors.join(", ") };
  const away = { key: "urn:uuid:3c2b1a09-8f7e-4d6c-9b5a-493827160504", title: "Letters From the Coast", author: "Cora Sample" };
  const week = [
    [keeper, 1520, 300],
    [watch, 640, 0],
    [keeper, 2710, 900],
    [away, 45, 0],
    [watch, 1210, 1850],
    [keeper, 380, 0],
    [watch, 3300, 600],
  ];
  week.forEach(([book, reading, listening], i) => add(book, daysAgo(i), reading, listening));
  // A fixed pseudo-random walk, so every run draws the same year.
  let seed = 7;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  for (let n = 9; n < 340; n += 1 + Math.floor(next() * 5)) add(next() < 0.5 ? keeper : watch, daysAgo(n), Math.round(next() * next() * 3600), next() < 0.3 ? Math.round(next() * 900) : 0);
  return { version: 2, deviceId, entries, dirty: {}, received: [], mergeChoices: {} };
}

test("the Home view shows a week of generated history in the card and the year chart", { timeout: 120_000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  const sandbox = makeSandbox();
  const history = generatedHistory();
  mkdirSync(join(appData(sandbox), "books"), { recursive: true });
  writeFileSync(join(appData(sandbox), "books", "2026-01-05-09-30-00_lighthouse.epub"), lighthouse.bytes);
  writeFileSync(join(appData(sandbox), "books", "2026-01-06-18-12-00_long-watch.epub"), longWatch.bytes);
  writeFileSync(historyFile(sandbox), JSON.stringify({ history }));
  const session = await startProgram({ sandbox });
  try {
    await session.setWindowRect({ width: 1280, height: 800 });
    await session.waitFor("return document.querySelectorAll('.reading-history__book').length > 0 && document.querySelectorAll('.reading-activity__day[data-level=\"4\"]').length > 0", 30_000);
    const card = await session.execute(`
      const card = document.querySelector(".reading-history");
      return {
        heading: card.querySelector("h2").textContent,
        books: [...card.querySelectorAll(".reading-history__title")].map((e) => e.textContent),
        covers: card.querySelectorAll("img.reading-history__cover").length,
        days: card.querySelectorAll(".reading-activity__day").length,
        chart: card.querySelector("figure").getAttribute("aria-label"),
      };`);
    assert.equal(card.heading, "This week");
    assert.equal(card.days, 364);
    assert.match(card.chart, /^Reading activity for the past year\. \d+ active days\.$/);
    // This week's books: some of the seven days may fall in last week.
    assert.ok(card.books.length >= 1 && card.books.every((b) => ["The Lighthouse Keeper", "A Long Watch", "Letters From the Coast"].includes(b)), card.books.join(", "));
    await session.executeAsync("const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => requestAnimationFrame(() => setTimeout(done, 700)));");
    const path = join(SHOTS, "reading-history-home.png");
    writeFileSync(path, Buffer.from(await session.screenshot(), "base64"));
    t.diagnostic(`screenshot ${path}`);
    // Showing the history does not rewrite it.
    assert.deepEqual(JSON.parse(readFileSync(historyFile(sandbox), "utf8")).history, history);
    assert.deepEqual(session.unexpectedConsoleErrors(), []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("20 seconds of reading are in the history file and on the card after a restart", { timeout: 180_000 }, async (t) => {
  const sandbox = makeSandbox();
  try {
    // The test build of the page takes a shorter sampling interval from its
    // loopback override.
    const binary = TEST_SERVICES_PROGRAM;
    const first = await startProgram({ sandbox, binary });
    try {
      await first.waitFor("return document.readyState === 'complete'");
      await first.execute(`localStorage.setItem("pelio.settings.loopback", JSON.stringify({ metricsSampleMs: 1000 })); return null;`);
      // The first start writes the device's record.
      await waitUntil(() => existsSync(historyFile(sandbox)), "reading-history-v1.json");
      await first.closeWindow();
      await first.waitForProgramExit();
    } finally {
      await first.close();
    }
    const { deviceId } = JSON.parse(readFileSync(historyFile(sandbox), "utf8")).history;

    const book = join(sandbox.root, "Harbour Light.epub");
    writeFileSync(book, lighthouse.bytes);
    const reading = await startProgram({ sandbox, binary, args: [book] });
    let openedAt;
    try {
      await reading.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null", 60_000);
      openedAt = Date.now();
      await new Promise((r) => setTimeout(r, 20_000));
      await reading.closeWindow();
      await reading.waitForProgramExit();
    } finally {
      await reading.close();
    }
    const readFor = (Date.now() - openedAt) / 1000;
    const record = JSON.parse(readFileSync(historyFile(sandbox), "utf8")).history;
    const today = localKey(new Date());
    const entries = record.entries.filter((e) => e.contentKey === lighthouse.book.identifiers[0]);
    assert.equal(record.deviceId, deviceId);
    assert.equal(entries.length, 1, JSON.stringify(record.entries));
    const [entry] = entries;
    assert.deepEqual(
      { userId: entry.userId, deviceId: entry.deviceId, date: entry.date, title: entry.title, author: entry.author, listening: entry.listeningSeconds },
      { userId: "", deviceId, date: today, title: "The Lighthouse Keeper", author: "Ada Fixture", listening: 0 },
    );
    t.diagnostic(`recorded ${entry.readingSeconds.toFixed(1)} s of reading in ${readFor.toFixed(1)} s with the book open`);
    // Samples every second; the last ones may still be on their way when the window closes.
    assert.ok(entry.readingSeconds >= 10 && entry.readingSeconds <= readFor + 2, `read ${entry.readingSeconds} s of ${readFor} s`);
    assert.ok(record.dirty[entry.id] >= 1, "the entry waits for an upload");

    const again = await startProgram({ sandbox, binary });
    try {
      // The book came from the command line, so the tabs behind it turned to
      // the Library; the history is on Home.
      await again.waitFor("return !!document.querySelector('.navigation-rail [data-tab=\"home\"]')", 30_000);
      await again.execute("document.querySelector('.navigation-rail [data-tab=\"home\"]').click(); return null;");
      const row = await again.waitFor(
        `const t = [...document.querySelectorAll(".reading-history__toggle")].find((b) => b.textContent.includes("The Lighthouse Keeper")); return t && t.textContent;`,
        30_000,
      );
      assert.match(row, /<1 min reading0 min listening/);
      const today = await again.execute(`return document.querySelector('.reading-activity__day[aria-pressed="true"]').dataset.level`);
      assert.equal(today, "1");
      assert.deepEqual(again.unexpectedConsoleErrors(), []);
    } finally {
      await again.close();
    }
  } finally {
    sandbox.remove();
  }
});
