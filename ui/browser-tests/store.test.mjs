// The Store and Extensions screens in Chromium against the stand-in's book
// sources, outside the program: the registry in the store plug-in's double,
// the hosted database's double for cloud books, downloads refused.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { addBookSources } from "../../tools/standin/bookSources.mjs";
import { startWebService } from "../../tools/standin/webService.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, openPage, shellCore } from "./harness.mjs";

let browser;
let service;
let sources;
before(async () => {
  // The test page's origin is not a loopback server, so Chromium's local
  // network checks would stop its requests to the stand-in; the program's
  // web view has no such checks.
  browser = await launch(["--disable-features=LocalNetworkAccessChecks"]);
  service = await startWebService();
  sources = addBookSources(service, { authorsBooks: false });
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

async function open(tab) {
  const files = createFakeFiles();
  const opened = await openPage(browser, shellCore(files.handlers), {
    testBuild: true,
    setup: (context) =>
      context.addInitScript((origin) => {
        localStorage.setItem("pelio.starter-book.checked", "1");
        localStorage.setItem("pelio.settings.loopback", JSON.stringify({ dbApiUri: origin, webServiceOrigin: origin }));
      }, service.origin),
  });
  const { page } = opened;
  await page.waitForFunction(() => !!window.__pelioServiceDouble && !!document.querySelector(".navigation-rail"));
  await page.locator(".navigation-rail").getByRole("button", { name: tab, exact: true }).click();
  return { ...opened, files };
}

const cards = (page, catalog) => page.locator(".store-catalog", { has: page.getByRole("heading", { name: catalog, exact: true }) }).locator(".store-book-card__title");

test("Store: sections, paging, sorting, a failed catalog retried, details, and downloads refused outside the program", async () => {
  const { page, errors, close } = await open("Store");
  try {
    // The authors' catalog is empty in this fixture and stays hidden.
    await page.waitForFunction(() => document.querySelectorAll(".store-book-card").length === 24 && document.querySelectorAll(".store-catalog").length === 1);
    assert.deepEqual(await page.locator(".store-catalog h2").allTextContents(), ["Standard Ebooks"]);
    await page.getByRole("button", { name: "Load more" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".store-book-card").length === 32);
    assert.equal(await page.getByRole("button", { name: "Load more" }).count(), 0);

    const sort = page.getByRole("combobox", { name: "Sort Standard Ebooks" });
    assert.deepEqual(await sort.locator("option").allTextContents(), ["Release date", "Relevance", "Author", "Reading ease", "Length", "Popularity"]);
    await sort.selectOption("author-alpha");
    await page.waitForFunction(() => document.querySelector(".store-book-card__author")?.textContent === "Ada Fixture" && document.querySelectorAll(".store-book-card").length === 24);
    assert.ok(service.requests.some((r) => r.path.endsWith("/skip=0&limit=24&sort=author-alpha.json")));

    // A failed first page shows its error with Retry, which asks again.
    service.replyOnce("/extensions/standard-ebooks/catalog/book/standard-ebooks/skip=0&limit=24&sort=relevance.json", { status: 500, json: {} });
    await sort.selectOption("relevance");
    const failure = page.locator(".store-message--error");
    await failure.waitFor();
    assert.equal(await failure.locator("span").textContent(), "Failed to load catalog");
    await failure.getByRole("button", { name: "Retry" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".store-book-card").length === 24 && !document.querySelector(".store-message--error"));
    assert.equal(await cards(page, "Standard Ebooks").first().textContent(), "The Broken Seal");

    // Details: text of the source as text, chips, tags; Escape closes.
    await page.getByRole("button", { name: "View details for The Long Voyage" }).click();
    const dialog = page.getByRole("dialog", { name: "The Long Voyage" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator(".store-detail-meta li").allTextContents(), ["1901", "EN", "EPUB"]);
    assert.deepEqual(await dialog.locator(".store-detail-tags li").allTextContents(), ["Fiction", "Sea"]);
    await dialog.getByRole("button", { name: "Add to Library" }).click();
    await page.getByText("Downloads are available in the Pelio app shell").waitFor();
    assert.equal(await dialog.locator(".store-detail-get").textContent(), "Add to Library");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // A book among the account's cloud books reads "In Library" and cannot be added.
    await page.evaluate(async () => {
      const user = await window.__pelioServiceDouble.signIn("reader@example.com");
      window.__pelioServiceDouble.put("books", { userId: user.id, key: "urn:pelio-fixture:the-broken-seal", title: "The Broken Seal", originalFilename: "x.epub", storagePath: `${user.id}/books/1/x.epub`, fileHash: "0", uploadedAt: 0 });
    });
    await page.getByRole("button", { name: "View details for The Broken Seal" }).click();
    const owned = page.getByRole("dialog", { name: "The Broken Seal" }).locator(".store-detail-get");
    await page.waitForFunction(() => document.querySelector(".store-detail-get")?.textContent === "In Library");
    assert.equal(await owned.isDisabled(), true);
    await page.getByRole("button", { name: "Close book details" }).click();

    // Search narrows every section after the typing stops.
    await page.getByRole("searchbox", { name: "Search the store" }).fill("  Lamp  ");
    await page.waitForFunction(() => document.querySelectorAll(".store-book-card").length === 3);
    assert.ok(service.requests.some((r) => r.path.endsWith("/skip=0&limit=24&sort=relevance&search=Lamp.json")), "the search text is sent trimmed");
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test("Extensions: look-up, preview, refusals, install, refresh and removal with its question", async () => {
  const { page, files, errors, close } = await open("Settings");
  try {
    await page.getByRole("button", { name: "Extensions", exact: true }).click();
    const heading = page.locator(".extensions-heading");
    await page.waitForFunction(() => document.querySelector(".extensions-heading")?.textContent === "The Store gets books from Standard Ebooks and Pelio.");
    assert.deepEqual(await page.locator(".extensions-badge").allTextContents(), ["SE", "P"]);

    const field = page.getByLabel("Add another store");
    const submit = page.locator(".extensions-form button[type=submit]");
    await field.fill("   ");
    assert.equal(await submit.isDisabled(), true);

    await field.fill("http://books.example/store");
    await submit.click();
    await page.getByText("Extensions must use HTTPS, except localhost in development").waitFor();
    assert.equal(await page.locator(".extensions-preview").count(), 0);

    await field.fill(`${service.origin}/sources/tales`);
    await submit.click();
    await page.locator(".extensions-preview").waitFor();
    assert.equal(await field.inputValue(), `${service.origin}/sources/tales/manifest.json`);
    assert.equal(await submit.textContent(), "Add Tales Press");
    await field.press("End");
    await field.press("Backspace");
    assert.equal(await page.locator(".extensions-preview").count(), 0);
    assert.equal(await submit.textContent(), "Look it up");

    await field.fill(sources.manifestUrl("tales"));
    await submit.click();
    await submit.filter({ hasText: "Add Tales Press" }).click();
    await page.getByText("Store added").waitFor();
    await page.waitForFunction(() => document.querySelector(".extensions-heading")?.textContent === "The Store gets books from Standard Ebooks, Pelio and Tales Press.");
    assert.deepEqual(await page.locator(".extensions-badge").allTextContents(), ["SE", "P", "TP"]);
    assert.deepEqual(files.store("extensions.json").installedExtensions.map((r) => r.manifest.id), ["standard-ebooks", "pelio-authors", "tales-press"]);

    // The same source again: refused by name, the preview stays for another try.
    await field.fill(`${service.origin}/sources/tales/`);
    await submit.click();
    await submit.filter({ hasText: "Add Tales Press" }).click();
    await page.getByText("Tales Press is already installed").waitFor();
    assert.equal(await page.locator(".extensions-preview__name").textContent(), "Tales Press");

    const card = page.locator(".extensions-card", { hasText: "Tales Press" });
    service.fail("/sources/tales/manifest.json", 500);
    await card.getByRole("button", { name: "Refresh" }).click();
    await page.getByText("Couldn't refresh the store").waitFor();

    // Declined: nothing changes and nothing is said.
    files.dialog.answers.message.push("Cancel");
    await card.getByRole("button", { name: "Remove" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".extensions-card").length === 3);
    const question = files.dialog.shown.find((d) => typeof d.message === "string");
    assert.deepEqual(
      { message: question.message, kind: question.kind, title: question.title, buttons: question.buttons, ok: question.okButtonLabel, cancel: question.cancelButtonLabel },
      { message: "Remove Tales Press from the Store?", kind: "warning", title: undefined, buttons: "OkCancel", ok: "Remove", cancel: "Cancel" },
    );
    assert.equal(await page.locator(".toast", { hasText: "removed" }).count(), 0);

    files.dialog.answers.message.push("Remove");
    await card.getByRole("button", { name: "Remove" }).click();
    await page.getByText("Tales Press removed").waitFor();
    assert.equal(await heading.textContent(), "The Store gets books from Standard Ebooks and Pelio.");

    await page.locator(".extensions-back").click();
    await page.locator(".settings-footer").waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
