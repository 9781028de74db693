// Stores built to hurt a reader, in the real window: the loopback stand-in
// plays a store on the internet (the test program counts its port as such),
// whose catalog page is 50 MB, then 1.5 MB of 12 000 books, whose cover is
// 20 000 x 20 000 pixels and
// whose addresses redirect to another port of this computer, to the local
// network and to plain HTTP. Each is refused with its reason, nothing is
// asked of the redirect's target, and the page answers a trivial script
// within a second throughout.
import assert from "node:assert/strict";
import { crc32, deflateSync } from "node:zlib";
import { after, before, test } from "node:test";
import { addBookSources } from "../tools/standin/bookSources.mjs";
import { startWebService } from "../tools/standin/webService.mjs";
import { byText, centreOf, openStoreWithStandIn } from "./lib/store.mjs";
import { TEST_SERVICES_PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const ANSWER_MS = 1_000;

/** A grey PNG of any size, small on the wire (one bit a pixel, deflated). */
function hugePng(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([head, typed, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bit depth
  header[9] = 0; // grey
  const row = Buffer.alloc(1 + Math.ceil(width / 8), 0x55);
  row[0] = 0;
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0))]);
}

/** A valid catalog page of about `megabytes` MB. */
function hugeCatalogPage(megabytes) {
  const book = (i) => `{"id":"b${i}","title":"Book ${i}","authors":["A. Writer"],"description":"${"x".repeat(60)}"}`;
  const n = Math.ceil((megabytes * 1024 * 1024) / book(0).length);
  return `{"books":[${Array.from({ length: n }, (_, i) => book(i)).join(",")}],"hasMore":false}`;
}

let sandbox;
let service;
let elsewhere;
let session;
let slowest = 0;
const pages = [];

// A trivial script, answered within ANSWER_MS or a failure naming the wait.
async function answer(script, args = []) {
  const started = Date.now();
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`the page did not answer a trivial script within ${ANSWER_MS} ms`)), ANSWER_MS);
  });
  try {
    const value = await Promise.race([session.execute(script, args), late]);
    slowest = Math.max(slowest, Date.now() - started);
    return value;
  } finally {
    clearTimeout(timer);
  }
}

/** Polls `script` (cheap) until it gives a truthy value; every poll must be answered in time. */
async function until(script, what, ms = 30_000) {
  for (const end = Date.now() + ms; ; ) {
    const value = await answer(script);
    if (value) return value;
    if (Date.now() > end) assert.fail(`${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function clickOn(find) {
  const box = await until(centreOf(find), `a target for ${find}`);
  await session.clickAt(box);
}

before(async () => {
  sandbox = makeSandbox();
  service = await startWebService();
  elsewhere = await startWebService();
  addBookSources(service);
  const origin = service.origin;
  // The first catalog page of Standard Ebooks is 50 MB; the authors' first book has a giant cover.
  pages.push(hugeCatalogPage(50), hugeCatalogPage(1.5));
  service.routePrefix("GET", "/extensions/standard-ebooks/catalog/book/standard-ebooks/", () => ({ body: pages[0], headers: { "content-type": "application/json" } }));
  const giant = hugePng(20_000, 20_000);
  service.route("GET", "/covers/first-light.png", () => ({ body: giant, headers: { "content-type": "image/png" } }));
  // Store addresses that redirect where a store on the internet may not lead.
  const moves = {
    "another-port": `${elsewhere.origin}/sources/tales/manifest.json`,
    "local-network": "https://10.20.30.40/sources/tales/manifest.json",
    "plain-http": "http://books.example/sources/tales/manifest.json",
  };
  for (const [name, to] of Object.entries(moves)) service.route("GET", `/hostile/${name}/manifest.json`, () => ({ status: 302, headers: { location: to } }));
  service.route("GET", "/hostile/not-a-store/manifest.json", () => ({ body: "<!doctype html><title>A shop</title>", headers: { "content-type": "text/html" } }));
  assert.ok(origin.startsWith("http://127.0.0.1:"));

  session = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM, env: { PELIO_TEST_INTERNET_HOSTS: origin.slice("http://".length) } });
  await openStoreWithStandIn(session, origin);
});

after(async () => {
  await session?.close();
  await service?.stop();
  await elsewhere?.stop();
  sandbox?.remove();
});

test("a 50 MB catalog page, a 1.5 MB page of thousands of books and a 20 000 x 20 000 cover are refused with their reasons while the page keeps answering", { timeout: 120_000 }, async (t) => {
  await clickOn(byText(".navigation-rail .rail-item", "Store"));
  const section = (name) => `[...document.querySelectorAll('.store-catalog')].find((s) => s.querySelector('h2')?.textContent === ${JSON.stringify(name)})`;
  await until(`return ${section("Standard Ebooks")}?.querySelector('.store-message--error span')?.textContent === 'Failed to load catalog'`, "the refused catalog page");
  const port = service.port;
  const refused = () => session.output().filter((l) => l.includes("Failed to load store catalog:"));
  assert.ok(refused().some((l) => l.includes(`the answer from 127.0.0.1:${port} is larger than 2 MB`)), refused().join("\n"));
  // Below the size limit but listing thousands of books: refused as well.
  pages.shift();
  const n = refused().length;
  await clickOn(`return ${section("Standard Ebooks")}?.querySelector('.store-message--error button');`);
  await until(`return ${section("Standard Ebooks")}?.querySelector('.store-message--error span')?.textContent === 'Failed to load catalog' && ${section("Standard Ebooks")}.querySelectorAll('.store-book-card').length === 0`, "the refused page again");
  for (const end = Date.now() + 10_000; refused().length === n && Date.now() < end; ) await answer("return 1");
  assert.match(refused().at(-1), new RegExp(`The catalog page from 127\\.0\\.0\\.1:${port} lists \\d+ books, more than the 200 it may have`));

  // The authors' catalog shows; the giant cover stays a letter tile, the other cover shows.
  await until(`return ${section("From the authors")}?.querySelectorAll('.store-book-card').length === 2`, "the authors' catalog");
  await until(`return ${section("From the authors")}?.querySelectorAll('.store-book-cover__image.is-loaded').length === 1`, "the sound cover");
  for (const end = Date.now() + 3_000; Date.now() < end; ) await answer("return 1");
  assert.equal(await answer(`return !!${section("From the authors")}.querySelector('[aria-label="View details for First Light"] img')`), false);
  const covers = session.output().filter((l) => l.includes("first-light"));
  assert.ok(
    session.output().some((l) => l.includes(`the cover from 127.0.0.1:${port} is 20000 x 20000 pixels, more than a cover can be`)),
    covers.join("\n") || "no line about the cover",
  );
  t.diagnostic(`slowest answer ${slowest} ms`);
});

test("store addresses that redirect nearer, or that are no store, are refused with their reasons, and nothing is asked of the target", { timeout: 120_000 }, async (t) => {
  await clickOn(byText(".navigation-rail .rail-item", "Settings"));
  await clickOn(byText(".settings-footer__links .settings-link", "Extensions"));
  await until("return !!document.querySelector('#settings-store-url')", "the Extensions screen");
  const host = `127.0.0.1:${service.port}`;
  const closed = await startWebService();
  const closedOrigin = closed.origin;
  await closed.stop();
  const cases = [
    [`${service.origin}/hostile/another-port/`, `${host} redirected to 127.0.0.1:${elsewhere.port}, an address on this computer`],
    [`${service.origin}/hostile/local-network/`, `${host} redirected to 10.20.30.40, an address on the local network`],
    [`${service.origin}/hostile/plain-http/`, `${host} redirected to plain HTTP at books.example, which a store may use only on this computer`],
    [`${service.origin}/hostile/not-a-store/`, `${service.origin}/hostile/not-a-store/manifest.json is not a store: its answer is not JSON`],
    [`${closedOrigin}/store/`, `${closedOrigin.slice("http://".length)} refused the connection`],
  ];
  for (const [address, reason] of cases) {
    await session.execute(
      `const field = document.querySelector('#settings-store-url');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(field, arguments[0]); field.dispatchEvent(new Event('input', { bubbles: true })); return true;`,
      [address],
    );
    await clickOn(byText(".extensions-form button[type=submit]", "Look it up"));
    await until(`return window.__toasts.includes(${JSON.stringify(reason)})`, `the notice "${reason}"`).catch(async (error) => {
      throw new Error(`${error.message}\nnotices: ${JSON.stringify(await session.execute("return window.__toasts"))}`);
    });
  }
  assert.deepEqual(elsewhere.requests, [], "the other port was never asked");
  assert.equal(await answer("return document.querySelectorAll('.extensions-preview').length"), 0);
  t.diagnostic(`slowest answer ${slowest} ms`);
});
