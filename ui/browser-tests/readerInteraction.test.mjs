// Reading interaction in the built page: keys in the section frame, the table
// of contents, the selection menu and the reading companion.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { androidBackButton, launch, resize, until } from "./harness.mjs";
import { openBook, readerPage, readyAt, where } from "./readerPage.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// A synthetic single-finger tap at client x (frame coordinates), y 200. A
// tap that turns to another section may replace its frame before the call
// returns (the book is read from memory, without a wait in between).
const tap = (frame, x) =>
  frame
    .evaluate((x) => {
      const touch = (type) => {
        const t = new Touch({ identifier: 1, target: document.body, clientX: x, clientY: 200 });
        document.body.dispatchEvent(new TouchEvent(type, { bubbles: true, cancelable: true, touches: type === "touchend" ? [] : [t], changedTouches: [t] }));
      };
      touch("touchstart");
      touch("touchend");
    }, x)
    .catch((error) => {
      if (!/Frame was detached/.test(String(error?.message))) throw error;
    });

// A tap 20 px inside the reader's left edge: the left third, "back".
async function tapLeftEdge(page, frame) {
  const frameLeft = (await (await frame.frameElement()).boundingBox()).x;
  const readerLeft = await page.evaluate(() => document.querySelector(".foliate-reader").getBoundingClientRect().left);
  await tap(frame, readerLeft + 20 - frameLeft);
}

const narrowPage = () => readerPage(browser, { width: 800, height: 800, storage: { showTocPanel: "false" } });

const sectionFrame = async (page) => {
  await until(() => page.frames().some((f) => f.url().startsWith("blob:")), 10_000, "the section frame");
  return page.frames().find((f) => f.url().startsWith("blob:") && f.url() !== "about:blank");
};

test("arrow keys in the section frame turn pages, with Shift they do not; the contents list nested entries and go to one", async () => {
  const { page, errors, close } = await readerPage(browser, { storage: { showTocPanel: "true" } });
  await openBook(page, "lighthouse.epub", "0");
  const start = await readyAt(page);

  const frame = await sectionFrame(page);
  await frame.click("h1");
  await page.keyboard.press("Shift+ArrowRight");
  await new Promise((r) => setTimeout(r, 400));
  assert.equal((await where(page)).cfi, start.cfi, "Shift+ArrowRight leaves the page alone");
  await page.keyboard.press("ArrowRight");
  const turned = await until(async () => { const w = await where(page); return w.cfi !== start.cfi && w; }, 5_000, "a page turn");
  assert.ok(turned.section > start.section || turned.fraction > start.fraction);
  // foliate-js ignores a jump while it finishes a page turn (about 100 ms).
  await new Promise((r) => setTimeout(r, 400));

  const entries = await page.$$eval('.app-reader__toc nav[aria-label="Table of contents"] button', (bs) => bs.map((b) => [b.textContent, b.style.paddingLeft]));
  assert.deepEqual(entries, [["Dusk", "16px"], ["Night", "16px"], ["The Watch", "32px"], ["Dawn", "16px"]]);
  await page.click('.app-reader__toc button:has-text("The Watch")');
  const watch = await until(async () => { const w = await where(page); return w.section === 1 && w; }, 5_000, "the chosen entry");
  assert.match(watch.text, /The Watch/);
  assert.equal(await page.$(".app-reader__toc .toc-panel"), null, "choosing closes the panel");
  assert.deepEqual(errors, []);
  await close();
});

test("a book without a table of contents says so", async () => {
  const { page, close } = await readerPage(browser, { storage: { showTocPanel: "true" } });
  await openBook(page, "no-contents.epub", "0");
  await readyAt(page);
  assert.equal(await page.textContent(".app-reader__toc .toc-panel__empty"), "No table of contents available");
  await close();
});

// Drag selections in Chromium fail in a text column squeezed by the contents,
// both sidebars and the companion's lane (WebKit selects there): the
// drag tests give the text room.
const ROOMY = { showTocPanel: "true", showLeftSidebar: "false", showRightSidebar: "false" };

test("the selection menu opens after a drag selection and on a right click; Share closes it", async () => {
  const { page, analytics, errors, close } = await readerPage(browser, { storage: ROOMY });
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  await viewAtRest(page);
  const frame = await sectionFrame(page);
  const box = await (await frame.frameElement()).boundingBox();
  const p = await frame.$eval("p", (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2, w: r.width }; });
  await page.mouse.move(box.x + p.x + 2, box.y + p.y);
  await page.mouse.down();
  await page.mouse.move(box.x + p.x + 120, box.y + p.y, { steps: 6 });
  await page.mouse.up();
  const menu = await page.waitForSelector('.selection-menu[data-source="drag"]', { timeout: 5_000 });
  const menuBox = await menu.boundingBox();
  assert.ok(Math.abs(menuBox.y - (box.y + p.y + 10)) < 2, "10 px under the pointer");
  const sent = await until(() => analytics.find((a) => a?.payload?.name === "text_selected"), 10_000, "the text_selected event");
  assert.equal(sent.payload.data.selectionLength, "short");

  await page.mouse.click(5, 5); // a press elsewhere closes it
  await until(async () => (await page.$(".selection-menu")) === null, 3_000, "the menu closed");
  await frame.evaluate(() => {
    const r = document.createRange();
    r.selectNodeContents(document.querySelector("p"));
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  });
  await page.mouse.click(box.x + p.x + 20, box.y + p.y, { button: "right" });
  await page.waitForSelector('.selection-menu[data-source="contextmenu"]', { timeout: 5_000 });
  await page.click('.selection-menu button:has-text("Share")');
  await until(async () => (await page.$(".selection-menu")) === null, 3_000, "the menu closed after Share");
  assert.deepEqual(errors, []);
  await close();
});

// Waits until the view has neither scrolled nor relocated for a second (a
// scrolled view settles its first layout by scrolling, and the selection
// menu rightly closes when the text moves under it). Answers where it stands.
async function viewAtRest(page) {
  const state = () => page.evaluate(() => { const v = document.querySelector("foliate-view"); return `${v.renderer.start}|${v.lastLocation?.cfi}`; });
  let last = await state();
  let since = Date.now();
  await until(async () => {
    await new Promise((r) => setTimeout(r, 200));
    const now = await state();
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= 1_000;
  }, 15_000, "the view at rest");
  return where(page);
}

// Selects the first paragraph of the shown section and right-clicks it: the
// selection menu opens there. Answers the frame and the paragraph's point.
async function menuOnParagraph(page) {
  await viewAtRest(page);
  // The frame of the section on screen (a scrolled view keeps its neighbours loaded too).
  const frameElement = await page.evaluateHandle(() => document.querySelector("foliate-view").renderer.getContents()[0].doc.defaultView.frameElement);
  const frame = await frameElement.asElement().contentFrame();
  const box = await (await frame.frameElement()).boundingBox();
  const p = await frame.$eval("p", (el) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const b = el.getBoundingClientRect();
    return { x: b.left + 20, y: b.top + 8 };
  });
  await page.mouse.click(box.x + p.x, box.y + p.y, { button: "right" });
  await page.waitForSelector(".selection-menu", { timeout: 5_000 });
  return { frame, point: { x: box.x + p.x, y: box.y + p.y } };
}
const menuClosed = (page, what) => until(async () => (await page.$(".selection-menu")) === null, 3_000, `the menu closed ${what}`);

test("Escape closes the selection menu first and then the contents, also with the focus inside the book", async () => {
  const { page, errors, close } = await readerPage(browser, { storage: ROOMY });
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  // The paragraph is measured once the view has stopped moving, or the drag may miss it.
  await viewAtRest(page);
  const frame = await sectionFrame(page);
  const box = await (await frame.frameElement()).boundingBox();
  const p = await frame.$eval("p", (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2 }; });
  // A drag selection leaves the focus in the book's frame.
  await page.mouse.move(box.x + p.x + 2, box.y + p.y);
  await page.mouse.down();
  await page.mouse.move(box.x + p.x + 120, box.y + p.y, { steps: 6 });
  await page.mouse.up();
  await page.waitForSelector('.selection-menu[data-source="drag"]', { timeout: 5_000 });
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), "FOLIATE-VIEW");

  await page.keyboard.press("Escape");
  await menuClosed(page, "by Escape");
  assert.ok(await page.$(".app-reader__toc .toc-panel"), "the contents stay while the menu takes the Escape");
  await page.keyboard.press("Escape");
  await until(async () => (await page.$(".app-reader__toc .toc-panel")) === null, 3_000, "the contents closed from the book");
  assert.equal(await page.evaluate(() => localStorage.getItem("showTocPanel")), "false");

  await page.click('.reader-toolbar button[aria-label="Contents"]');
  await page.waitForSelector(".app-reader__toc .toc-panel");
  await page.keyboard.press("Escape");
  await until(async () => (await page.$(".app-reader__toc .toc-panel")) === null, 3_000, "the contents closed from the page");
  assert.deepEqual(errors, []);
  await close();
});

test("the selection menu closes when the window is resized and when a dialog opens", async () => {
  const { page, errors, close } = await readerPage(browser, { storage: { showTocPanel: "false" } });
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  await menuOnParagraph(page);
  await resize(page, 1200, 800);
  await menuClosed(page, "by the resize");

  await menuOnParagraph(page);
  // Opened without a press anywhere, as a key press on the button would.
  await page.evaluate(() => document.querySelector('.reader-toolbar button[aria-label="Appearance"]').click());
  await page.waitForSelector('[role="dialog"][aria-label="Typography settings"]');
  await menuClosed(page, "by the dialog");
  assert.deepEqual(errors, []);
  await close();
});

test("at 700 px the book scrolls and reports the scrolled flow; a scroll closes the selection menu instead of leaving it over other text", async () => {
  // Sidebars stored open would cover the narrow reader as overlays.
  const storage = { showTocPanel: "false", showLeftSidebar: "false", showRightSidebar: "false" };
  const { page, analytics, errors, close } = await readerPage(browser, { width: 700, height: 800, storage });
  await openBook(page, "long-watch.epub", "0");
  await readyAt(page);
  const start = await viewAtRest(page);
  assert.equal(await page.getAttribute(".reader-page", "data-flow"), "scrolled");
  const opened = await until(() => analytics.find((a) => a?.payload?.name === "book_opened"), 10_000, "book_opened");
  assert.equal(opened.payload.data.readerFlow, "scrolled");
  assert.equal(opened.payload.data.windowWidth, 700);

  await menuOnParagraph(page);
  // A page further down, as the dock's and the keyboard's turns scroll it.
  await page.evaluate(() => document.querySelector("foliate-view").next());
  await until(async () => (await where(page)).cfi !== start.cfi, 5_000, "the book scrolled");
  await menuClosed(page, "by the scroll");
  assert.deepEqual(errors, []);
  await close();
});

test("while another tab shows, the arrow keys leave the hidden book's page alone; back in the reader they turn it", async () => {
  const { page, errors, close } = await readerPage(browser, { storage: { showTocPanel: "false" } });
  await openBook(page, "lighthouse.epub", "0");
  const start = await readyAt(page);
  await page.click('button[aria-label="More reading options"]');
  await page.click('[role="dialog"][aria-label="More reading options"] button:has-text("Reader Settings")');
  await page.waitForSelector(".settings-page");
  assert.equal(await page.$('.app-reader[data-visible="true"]'), null);
  // A hidden view may or may not move when asked (it has no size): what
  // matters is that it is not asked.
  await page.evaluate(() => {
    const view = document.querySelector("foliate-view");
    window.__turns = [];
    for (const name of ["prev", "next"]) {
      const turn = view[name].bind(view);
      view[name] = (...args) => (window.__turns.push(name), turn(...args));
    }
    document.body.focus();
  });
  for (const key of ["ArrowRight", "ArrowRight", "ArrowLeft", "ArrowRight"]) await page.keyboard.press(key);
  await new Promise((r) => setTimeout(r, 600));
  assert.deepEqual(await page.evaluate(() => window.__turns), [], "the hidden book was asked to turn");
  assert.equal((await where(page)).cfi, start.cfi, "the hidden book did not move");

  await page.click('button:has-text("Back to Book")');
  await page.waitForSelector('.app-reader[data-visible="true"]');
  // The shown view lays itself out again first (hidden, it had no size).
  const back = await viewAtRest(page);
  await page.keyboard.press("ArrowRight");
  await until(async () => (await where(page)).cfi !== back.cfi, 5_000, "a page turn in the shown reader");
  assert.deepEqual(errors, []);
  await close();
});

// The companion walks to its place as relocations arrive; this waits until it stands still.
async function companionAtRest(page) {
  const button = await page.waitForSelector(".companion__button");
  await page.waitForSelector(".companion__animation svg", { timeout: 10_000 });
  let box = await button.boundingBox();
  await until(async () => {
    await new Promise((r) => setTimeout(r, 400));
    const now = await button.boundingBox();
    const still = now.x === box.x && now.y === box.y;
    box = now;
    return still;
  }, 5_000, "the companion at rest");
  return { button, box };
}

// The boxes of the shown section's lines of text, in page coordinates, cut
// to the part of the book on screen.
async function textLineBoxes(page) {
  const frameElement = await page.evaluateHandle(() => document.querySelector("foliate-view").renderer.getContents()[0].doc.defaultView.frameElement);
  const frame = await frameElement.asElement().contentFrame();
  const at = await (await frame.frameElement()).boundingBox();
  const shown = await page.evaluate(() => { const r = document.querySelector("foliate-view").getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });
  const lines = await frame.evaluate(() =>
    [...document.body.querySelectorAll("h1, h2, h3, p")].flatMap((el) => {
      const r = document.createRange();
      r.selectNodeContents(el);
      return [...r.getClientRects()].map((b) => ({ left: b.left, top: b.top, right: b.right, bottom: b.bottom, text: el.textContent.slice(0, 30) }));
    }),
  );
  return lines
    .map((b) => ({ ...b, left: b.left + at.x, right: b.right + at.x, top: b.top + at.y, bottom: b.bottom + at.y }))
    .filter((b) => b.right > shown.left && b.left < shown.right && b.bottom > shown.top && b.top < shown.bottom && b.right > b.left);
}

test("the companion stands beside the text, not over it: at 700 px, and with the contents open", async () => {
  for (const { width, storage } of [
    { width: 700, storage: { showTocPanel: "false" } },
    { width: 1280, storage: { showTocPanel: "true" } },
  ]) {
    const { page, errors, close } = await readerPage(browser, { width, height: 800, storage });
    await openBook(page, "lighthouse.epub", "0");
    await readyAt(page);
    const { box } = await companionAtRest(page);
    const lines = await until(async () => { const l = await textLineBoxes(page); return l.length > 0 && l; }, 5_000, "lines of text on screen");
    assert.ok(lines.some((l) => /Dusk/.test(l.text)), "the chapter heading is on screen");
    const covered = lines.filter((l) => l.left < box.x + box.width && l.right > box.x && l.top < box.y + box.height && l.bottom > box.y);
    assert.deepEqual(covered.map((l) => l.text), [], `at ${width} px the companion (${JSON.stringify(box)}) covers text`);
    assert.deepEqual(errors, []);
    await close();
  }
});

test("the companion: a short drag opens its card, a longer one moves it and remembers the place", async () => {
  const { page, close } = await readerPage(browser);
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  const { button, box: b } = await companionAtRest(page);
  const cx = b.x + b.width / 2;
  const cy = b.y + b.height / 2;
  // What the rest of the page hears of pointer presses.
  await page.evaluate(() => {
    window.__heard = [];
    for (const name of ["pointerdown", "pointermove", "pointerup"])
      document.addEventListener(name, (e) => window.__heard.push(e.type), true);
  });
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 5, cy, { steps: 2 });
  await page.mouse.up();
  const card = await page.waitForSelector('.companion__card[role="dialog"]', { timeout: 3_000 });
  assert.match(await card.getAttribute("aria-label"), /^Chapter remaining: \d+% left$/);
  await page.keyboard.press("Escape");
  await until(async () => (await page.$(".companion__card")) === null, 3_000, "the card closed");

  const before = await button.boundingBox();
  await page.mouse.move(before.x + 40, before.y + 40);
  await page.mouse.down();
  await page.mouse.move(before.x + 70, before.y + 40, { steps: 5 });
  await page.mouse.up();
  const after = await button.boundingBox();
  assert.ok(Math.abs(after.x - before.x - 30) <= 1, `moved by ${after.x - before.x}`);
  assert.equal(await page.$(".companion__card"), null, "a drag opens no card");
  const heard = await page.evaluate(() => window.__heard.filter((t) => t !== "pointermove"));
  assert.deepEqual(heard, [], "presses on the companion go no further");
  await page.mouse.click(5, 5);
  assert.deepEqual(await page.evaluate(() => window.__heard.filter((t) => t !== "pointermove")), ["pointerdown", "pointerup"]);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("readingBuddySettingsAtom")));
  assert.equal(stored.horizontalPosition, 10 + 5 + 30, "each release stores where it ended");
  await close();
});

test("on a narrow window a tap in the middle toggles the chrome and a tap on the right third moves on", async () => {
  const { page, errors, close } = await narrowPage();
  await openBook(page, "long-watch.epub", "0");
  const start = await readyAt(page);
  const dock = await page.waitForSelector('.reader-dock[data-shown="true"]');
  assert.ok(await dock.$('button[aria-label="Table of contents"]'));
  const frame = await sectionFrame(page);
  const width = await frame.evaluate(() => document.documentElement.clientWidth);
  await new Promise((r) => setTimeout(r, 400)); // past the scroll settle of the first layout
  await tap(frame, width / 2);
  await page.waitForSelector('.reader-dock[data-shown="false"]', { timeout: 3_000 });
  await tap(frame, width - 20);
  await until(async () => (await where(page)).cfi !== start.cfi, 5_000, "the next page");
  assert.deepEqual(errors, []);
  await close();
});

test("on a narrow window a tap on the left of a section's first page goes back once and later moves still work", async () => {
  const { page, errors, close } = await narrowPage();
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  // The first page of the second chapter: a tap on the left turns back into the first.
  await page.evaluate(() => document.querySelector("foliate-view").goTo(document.querySelector("foliate-view").book.toc[1].href));
  await until(async () => { const w = await where(page); return w.section === 1 && /^\s*Night/.test(w.text) && w; }, 5_000, "the second chapter's first page");
  const frame = await until(async () => {
    for (const f of page.frames()) if (f.url().startsWith("blob:") && (await f.evaluate(() => /Night/.test(document.body?.textContent ?? "")).catch(() => false))) return f;
    return null;
  }, 5_000, "the chapter's frame");
  await new Promise((r) => setTimeout(r, 400)); // past the scroll settle of the jump
  await tapLeftEdge(page, frame);
  const back = await until(async () => { const w = await where(page); return w.section === 0 && w; }, 5_000, "the end of the first chapter");
  await new Promise((r) => setTimeout(r, 400));
  assert.equal((await where(page)).section, 0, "one tap turns back once");

  await page.keyboard.press("ArrowRight");
  await until(async () => { const w = await where(page); return w.cfi !== back.cfi && w; }, 5_000, "a page turn after the tap");
  await new Promise((r) => setTimeout(r, 400)); // past the turn's own short lock
  await page.evaluate(() => document.querySelector("foliate-view").goTo(document.querySelector("foliate-view").book.toc.at(-1).href));
  await until(async () => { const w = await where(page); return w.section === 2 && w; }, 5_000, "a jump after the tap");
  assert.deepEqual(errors, []);
  await close();
});

test("on a narrow window a tap on the left of the book's first page leaves later moves working", async () => {
  const { page, errors, close } = await narrowPage();
  await openBook(page, "lighthouse.epub", "0");
  const start = await readyAt(page);
  const frame = await sectionFrame(page);
  await new Promise((r) => setTimeout(r, 400)); // past the scroll settle of the first layout
  await tapLeftEdge(page, frame);
  await new Promise((r) => setTimeout(r, 600));
  await page.keyboard.press("ArrowRight");
  const turned = await until(async () => { const w = await where(page); return w.cfi !== start.cfi && w; }, 5_000, "a page turn after the tap");
  await new Promise((r) => setTimeout(r, 400)); // past the turn's own short lock
  await page.evaluate(() => document.querySelector("foliate-view").goTo(document.querySelector("foliate-view").book.toc.at(-1).href));
  await until(async () => { const w = await where(page); return w.section === 2 && w.cfi !== turned.cfi && w; }, 5_000, "a jump after the tap");
  assert.deepEqual(errors, []);
  await close();
});

test("with the companion halfway down a chapter the Previous page button stays on top and turns back", async () => {
  const { page, errors, close } = await readerPage(browser);
  await openBook(page, "three-long-parts.epub", "0");
  await readyAt(page);
  await page.evaluate(() => {
    const view = document.querySelector("foliate-view");
    const [start, end] = view.getSectionFractions();
    return view.goToFraction((start + end) / 2);
  });
  const middle = await until(async () => { const w = await where(page); return w.section === 0 && w.fraction > 0.1 && w; }, 5_000, "the middle of the first part");
  const { box: pet } = await companionAtRest(page);
  const turn = await page.locator('.reader-page__turn[aria-label="Previous page"]').boundingBox();
  const overlap = Math.min(pet.y + pet.height, turn.y + turn.height) - Math.max(pet.y, turn.y);
  assert.ok(overlap > 0 && pet.x < turn.x + turn.width, "the companion stands where the button is");
  const cx = turn.x + turn.width / 2;
  const cy = turn.y + turn.height / 2;
  const { LAYOUT_PROBLEMS } = await import("../../e2e/lib/layoutCheck.mjs");
  assert.deepEqual((await page.evaluate(`(() => {${LAYOUT_PROBLEMS}})()`)).problems, []);
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("aria-label"), [cx, cy]), "Previous page");
  await page.mouse.click(cx, cy);
  const back = await until(async () => { const w = await where(page); return w.cfi !== middle.cfi && w; }, 5_000, "the page before");
  assert.ok(back.fraction < middle.fraction, `turned back (${back.fraction} < ${middle.fraction})`);
  assert.equal(await page.$(".companion__card"), null, "the click did not reach the companion");
  assert.deepEqual(errors, []);
  await close();
});

test("on Android the back button closes the selection menu, then the companion's card, then the contents, and only then the book", async () => {
  const android = androidBackButton();
  const { listeners } = android;
  const { page, errors, close } = await readerPage(browser, { handlers: android.handlers, storage: { showTocPanel: "true" } });
  const back = () => android.press(page);
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  await page.waitForSelector(".app-reader__toc .toc-panel");
  await page.click(".companion__button");
  await page.waitForSelector(".companion__card");
  const frame = await sectionFrame(page);
  const box = await (await frame.frameElement()).boundingBox();
  const p = await frame.$eval("p", (el) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const b = el.getBoundingClientRect();
    return { x: b.right - 20, y: b.top + b.height / 2 }; // clear of the card on the left
  });
  await page.mouse.click(box.x + p.x, box.y + p.y, { button: "right" });
  await page.waitForSelector(".selection-menu");
  await until(() => listeners.some((l) => l.live), 5_000, "the listener");

  await back();
  await until(async () => (await page.$(".selection-menu")) === null, 3_000, "the menu closed");
  assert.ok(await page.$(".companion__card"), "the card stays");
  await back();
  await until(async () => (await page.$(".companion__card")) === null, 3_000, "the card closed");
  assert.ok(await page.$(".app-reader__toc .toc-panel"), "the contents stay");
  await back();
  await until(async () => (await page.$(".app-reader__toc .toc-panel")) === null, 3_000, "the contents closed");
  assert.equal(await page.evaluate(() => localStorage.getItem("showTocPanel")), "false");
  assert.ok(await page.$('.app-reader[data-visible="true"] .foliate-reader'), "the book stays open");
  await back();
  await until(async () => (await page.$('.app-reader[data-visible="true"]')) === null, 3_000, "the book closed");
  await until(() => listeners.every((l) => !l.live), 5_000, "the listener removed");
  assert.deepEqual(errors, []);
  await close();
});
