// Shared pieces of the reader's browser tests: fixture books, a page with
// the fake core and files, opening a book and reading where the view stands.
import { buildEpub, epubFixtures } from "../../tools/fixtures/epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { loopbackSettings, openPage, recordLoopback, until } from "./harness.mjs";

export const fixtures = Object.fromEntries(epubFixtures().map((f) => [f.name, f.bytes]));
// Three equal, long chapters: page-sized steps are small against the book.
const sentence = (i) => `Line ${i} of the long watch, where the lamp turns and the tide keeps its own slow count.`;
fixtures["three-long-parts.epub"] = buildEpub({
  identifiers: ["urn:uuid:3c2b1a09-8f7e-4d6c-9b5a-4f3e2d1c0b9a"],
  title: "Three Long Parts",
  authors: ["Ada Fixture"],
  chapters: [1, 2, 3].map((n) => ({
    id: `p${n}`,
    title: `Part ${n}`,
    body: `      <h1>Part ${n}</h1>\n${Array.from({ length: 240 }, (_, i) => `      <p>${sentence(i)} ${sentence(i + 1)}</p>`).join("\n")}`,
  })),
});
const core = {
  set_titlebar_theme: () => null,
  take_webview_health_report: () => null,
  "plugin:app|version": () => "0.1.58",
  "plugin:os|platform": () => "linux",
};

export async function readerPage(browser, { files = createFakeFiles(), handlers = {}, storage = {}, width = 1280, height = 800, setup } = {}) {
  let loopback;
  const opened = await openPage(browser, { ...core, ...files.handlers, ...handlers }, {
    setup: async (context) => {
      await loopbackSettings(context, storage);
      loopback = await recordLoopback(context);
      await setup?.(context);
    },
  });
  await opened.page.setViewportSize({ width, height });
  await opened.page.waitForSelector(".app-shell");
  const warnings = [];
  opened.page.on("console", (m) => { if (m.type() === "warning") warnings.push(m.text()); });
  return { ...opened, ...loopback, files, warnings };
}

export async function openBook(page, name, location) {
  await page.evaluate(([bytes, id, loc]) => window.__PELIO_DEBUG__.openBook(new Uint8Array(bytes), id, { title: id }, loc), [bytes(name), name, location]);
}
const bytes = (name) => (name === null ? null : [...fixtures[name]]);

export const where = (page) =>
  page.evaluate(() => {
    const view = document.querySelector("foliate-view");
    const loc = view?.lastLocation;
    return loc ? { cfi: loc.cfi, section: loc.section?.current, fraction: loc.fraction, text: loc.range?.toString() ?? "" } : null;
  });

export async function readyAt(page) {
  await page.waitForSelector('.foliate-reader[data-state="ready"]', { timeout: 20_000 });
  return until(() => where(page), 10_000, "a relocation");
}

export { squash, trace, traceHook } from "./ttsTrace.mjs";
