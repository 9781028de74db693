// The Home view's reading-history card and year chart in Chromium: the
// layout rules at each width, the themes, and the chart's keyboard.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, loopbackSettings, openPage, recordLoopback, resize, shellCore } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const pad = (n) => String(n).padStart(2, "0");
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysAgo = (n) => {
  const d = new Date();
  return key(new Date(d.getFullYear(), d.getMonth(), d.getDate() - n, 12));
};
const TODAY = daysAgo(0);

function history() {
  const entries = [0, 1, 2, 9, 40].map((n, i) => ({
    id: `e${i}`,
    userId: "",
    deviceId: "device",
    contentKey: i % 2 ? "book-b" : "book-a",
    title: i % 2 ? "Second Book With A Rather Long Title That Has To Wrap Somewhere" : "First Book",
    author: "Writer",
    date: daysAgo(n),
    readingSeconds: 200 * (i + 1),
    listeningSeconds: 30,
  }));
  return { version: 2, deviceId: "device", entries, dirty: {}, received: [], mergeChoices: {} };
}

async function open() {
  const fake = createFakeFiles({ stores: { "reading-history-v1.json": { history: history() } } });
  const opened = await openPage(browser, { ...shellCore(), ...fake.handlers }, {
    setup: async (context) => {
      await loopbackSettings(context, { "pelio.starter-book.checked": "1" });
      await recordLoopback(context);
    },
  });
  await opened.page.waitForSelector(".reading-history__book");
  return opened;
}

const cellStyle = (page) =>
  page.evaluate(() => {
    const canvas = document.querySelector(".reading-activity__canvas");
    const cell = document.querySelector(".reading-activity__day").getBoundingClientRect();
    const scroller = document.querySelector(".reading-activity__scroller");
    return {
      cell: parseFloat(getComputedStyle(canvas).getPropertyValue("--cell")),
      gap: parseFloat(getComputedStyle(canvas).getPropertyValue("--gap")),
      square: Math.abs(cell.width - cell.height) < 0.5,
      width: cell.width,
      atRightEnd: Math.abs(scroller.scrollLeft + scroller.clientWidth - scroller.scrollWidth) <= 1,
    };
  });

test("chart cells follow the breakpoints, stay square, and the newest week is scrolled into view", async () => {
  const { page } = await open();
  for (const [width, cell, gap] of [
    [1280, 0.5, 0.27],
    [800, 0.6, 0.22],
    [600, 0.68, 0.27],
  ]) {
    await resize(page, width, 800);
    await page.reload();
    await page.waitForSelector(".reading-history__book");
    const style = await cellStyle(page);
    assert.deepEqual([style.cell, style.gap, style.square, style.atRightEnd], [cell, gap, true, true], `${width}px: ${JSON.stringify(style)}`);
    assert.ok(style.width >= cell * 16 - 0.5, `${width}px: a cell is at least the cell size`);
  }
  // Up to 640px a book's totals move under its name, indented 4rem.
  const totals = await page.evaluate(() => getComputedStyle(document.querySelector(".reading-history__book-totals")).marginLeft);
  assert.equal(totals, "64px");
});

test("levels fade by theme and the selected day carries its own halo", async () => {
  const { page } = await open();
  // Levels change opacity with a transition: read the values it ends at.
  const look = () =>
    page.evaluate(async (today) => {
      await Promise.all(document.getAnimations().map((a) => a.finished));
      const empty = document.querySelector('.reading-activity__day[data-level="0"]');
      const selected = document.querySelector(`.reading-activity__day[data-date="${today}"]`);
      return { empty: getComputedStyle(empty).opacity, selected: selected.getAttribute("aria-pressed"), halo: getComputedStyle(selected).boxShadow };
    }, TODAY);
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
  const light = await look();
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  const dark = await look();
  assert.deepEqual([light.empty, dark.empty, light.selected], ["0.14", "0.18", "true"]);
  const text = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--text").trim());
  assert.ok(dark.halo.includes("2px") && dark.halo !== light.halo, `${light.halo} / ${dark.halo} (text ${text})`);
});

test("the keyboard reaches the chart once and moves by days and weeks, never past today", async () => {
  const { page } = await open();
  const focused = () => page.evaluate(() => document.activeElement?.dataset?.date ?? document.activeElement?.tagName);
  await page.focus(".reading-history__controls button");
  let reached = null;
  for (let i = 0; i < 40 && !reached; i++) {
    await page.keyboard.press("Shift+Tab");
    const date = await focused();
    if (/^\d{4}-/.test(date)) reached = date;
  }
  assert.equal(reached, TODAY, "the one day in the tab order is the selected date");
  await page.keyboard.press("Shift+Tab");
  assert.ok(!/^\d{4}-/.test(await focused()), "one Shift+Tab leaves the chart");
  await page.focus(`.reading-activity__day[data-date="${TODAY}"]`);

  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), TODAY, "tomorrow is in the future");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(), daysAgo(1));
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(), daysAgo(8));
  assert.equal(await page.getAttribute(`.reading-activity__day[data-date="${daysAgo(8)}"]`, "aria-pressed"), "true");
  assert.equal(await page.textContent(".reading-history__heading"), "Reading history");
  assert.equal(await page.inputValue('.reading-history__date input'), daysAgo(8));
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(), daysAgo(1));
});
