// The read-aloud driver following foliate-js's reader on a fixture book, in
// Chromium with the real Web Audio queue and the fake core.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { epubFixtures } from "../../tools/fixtures/epub.mjs";
import { createFakeTtsCore } from "./fakeTtsCore.mjs";
import { launch, openPage, until } from "./harness.mjs";
import { bundleScript } from "./readAloudBundle.mjs";

let browser;
let code;
before(async () => {
  browser = await launch();
  code = await bundleScript("browser-tests/readAloudFoliateEntry.ts", "PelioReadAloudFoliate");
});
after(async () => {
  await browser?.close();
});

const lighthouse = epubFixtures().find((f) => f.name === "lighthouse.epub").bytes;

test("the spoken sentence is the reader's selection; the reader turns to the next section with its first sentence; paging away and back", async () => {
  // Short sentences until the section turn is seen, then long ones, so that a
  // page turn by the user falls outside the settling after a highlight.
  let slow = false;
  const core = createFakeTtsCore({ secondsPerSentence: () => (slow ? 4 : 0.6), renderMs: 5 });
  const { page, errors, close } = await openPage(browser, core.handlers);
  await page.waitForSelector(".app-shell");
  await page.addScriptTag({ content: code });
  const first = await page.evaluate(async (bytes) => {
    window.t = await window.PelioReadAloudFoliate.open(bytes, 0);
    return window.t.view.renderer.getContents()[0].index;
  }, [...lighthouse]);
  await page.evaluate(() => window.t.driver.play());
  await page.waitForFunction((s) => window.t.starts.filter((x) => x.sectionIndex > s).length >= 2, first, { timeout: 30_000 });
  const { starts, highlights } = await page.evaluate(() => ({ starts: window.t.starts, highlights: window.t.highlights }));
  assert.ok(starts.length > 3, `${starts.length} sentences started`);
  for (const [i, s] of starts.entries()) {
    // A section's first sentence shows once the page has turned to it, which
    // happens when that sentence starts; every other one shows at its start.
    const turn = i > 0 && starts[i - 1].sectionIndex !== s.sectionIndex;
    const seen = turn ? highlights.find((h) => h.ordinal === s.ordinal && h.at >= s.at && h.selection === s.text) : s;
    assert.ok(!turn || !s.shown.includes(s.sectionIndex), `the page turned before sentence ${s.ordinal} started`);
    assert.equal(seen?.selection, s.text, `selection at sentence ${s.ordinal}`);
    assert.ok(seen.shown.includes(s.sectionIndex), `section ${s.sectionIndex} shown at sentence ${s.ordinal}: ${seen.shown}`);
  }
  assert.ok(starts.some((s) => s.sectionIndex === first));

  // Paging away pauses following; the return brings the spoken sentence back.
  slow = true;
  const firstSlow = core.renders().length;
  await until(() => core.renders().length > firstSlow, 10_000, "a long sentence rendered");
  const slowText = core.renders()[firstSlow].args.text;
  await page.waitForFunction((text) => window.t.starts.some((x) => x.text === text), slowText, { timeout: 30_000 });
  await page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 2_100));
    await window.t.view.goTo(0);
  });
  await page.waitForFunction(() => window.t.store.get(window.t.settings.ttsReadingAwayAtom) !== null, null, { timeout: 10_000 });
  assert.equal(await page.evaluate(() => window.t.store.get(window.t.settings.ttsReadingAwayAtom)), "after");
  assert.equal(await page.evaluate(() => window.t.store.get(window.t.settings.ttsStatusAtom)), "playing");
  await page.evaluate(() => window.t.driver.returnToReading());
  const back = await page.evaluate(() => {
    const { driver, view, store, settings } = window.t;
    const s = driver.coordinator.sourceSentence(driver.coordinator.cursor);
    return {
      away: store.get(settings.ttsReadingAwayAtom),
      shown: view.renderer.getContents().map((c) => c.index),
      section: s.sectionIndex,
    };
  });
  assert.equal(back.away, null);
  assert.ok(back.shown.includes(back.section));
  await page.evaluate(() => window.t.driver.stop());
  assert.deepEqual(errors, []);
  await close();
});
