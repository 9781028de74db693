// Google sign-in and cloud copies of books in the real window, with the
// hosted database's double and the loopback stand-in: the authorization
// address goes to the opener (which records it in test runs), the browser's
// reply comes back through a real second launch of the program, and a book
// imported while signed in lands in the stand-in's storage.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { startWebService } from "../tools/standin/webService.mjs";
import { PROGRAM, TEST_SERVICES_PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "..", "build", "test-results", "screenshots");

let sandbox;
let service;
let session;
// Console errors of the page before the reload (requests the reload cut off) are not the tests'.
let errorsBefore = 0;
const newConsoleErrors = () => session.unexpectedConsoleErrors().slice(errorsBefore);

const signedIn = "return !!document.querySelector('.rail-item--account[title=\"Sign out\"]')";

async function inPage(body, args = []) {
  const r = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
    const args = Array.from(arguments).slice(0, -1);
    (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
    args,
  );
  if (r.error !== undefined) throw new Error(r.error);
  return r.ok;
}

async function until(check, what, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function clickButton(within, label) {
  await until(
    () => session.execute(`return [...document.querySelectorAll(arguments[0] + " button")].some((b) => b.textContent.trim() === arguments[1])`, [within, label]),
    `the button ${label}`,
  );
  await session.execute(
    `const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1]);
    b.scrollIntoView({ block: "center" });
    b.click();
    return true;`,
    [within, label],
  );
}

async function showTab(tab) {
  await session.execute(`document.querySelector('.navigation-rail [data-tab="' + arguments[0] + '"]').click(); return true;`, [tab]);
  await until(() => session.execute(`return document.querySelector(".shell-content")?.dataset.selectedTab === arguments[0]`, [tab]), `the ${tab} tab`);
}

// A picture of the window for a person to look at (build/test-results/screenshots).
// Under Xvfb the driver's snapshot trails the page by a moment; nothing is judged by it.
async function photograph(name) {
  await session.executeAsync("const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => requestAnimationFrame(() => setTimeout(done, 3000)));");
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, name), Buffer.from(await session.screenshot(), "base64"));
}

// A second launch as a user's desktop makes it: the program a user runs, one link.
function secondLaunch(args) {
  const run = spawnSync(PROGRAM, args, { env: { ...process.env, ...sandbox.env }, encoding: "utf8", timeout: 15_000 });
  assert.equal(run.status, 0, `${args.join(" ")}: ${run.stderr}`);
}

before(async () => {
  sandbox = makeSandbox();
  service = await startWebService();
  session = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM });
  await session.waitFor("return document.readyState === 'complete'");
  // Everything outside stays on loopback: the database double's files, the web service, the connectivity check.
  const settings = { dbApiUri: service.origin, webServiceOrigin: service.origin, connectivityProbeBase: service.origin };
  await session.reload(`localStorage.setItem("pelio.settings.loopback", arguments[0])`, [JSON.stringify(settings)], 30_000);
  await session.waitFor("return !!window.__pelioServiceDouble && !!document.querySelector('.navigation-rail .rail-item--account')", 30_000);
  errorsBefore = session.unexpectedConsoleErrors().length;
});

after(async () => {
  await session?.close();
  await service?.stop();
  sandbox?.remove();
});

test("Google sign-in: the opener gets the address with its challenge, a second launch brings the code back, the modal closes signed in", { timeout: 120_000 }, async () => {
  assert.equal(await session.execute(signedIn), false);
  // Two of the shell's ways in: the rail's account button, and the settings page's "Sign in".
  await session.execute("document.querySelector('.rail-item--account').click(); return true;");
  await session.waitFor("return !!document.querySelector('.login-card .google-button')");
  await clickButton(".login-card", "Cancel");
  await session.waitFor("return !document.querySelector('.login-card')");
  await showTab("settings");
  await clickButton(".settings-footer", "Sign in");
  await session.waitFor("return !!document.querySelector('.login-card .google-button')");
  await photograph("sign-in-modal.png");
  await session.execute("document.querySelector('.login-card .google-button').click(); return true;");

  const [address] = await until(async () => {
    const urls = await inPage("return window.__PELIO_IPC__.invoke('test_opened_urls');");
    return urls.length > 0 && urls;
  }, "the opener to be asked for the authorization address");
  const url = new URL(address);
  assert.equal(url.origin, service.origin);
  assert.equal(url.searchParams.get("client_name"), "google-web");
  const state = await session.execute("return localStorage.getItem('pelio.googleSignIn.state')");
  assert.match(state, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(url.searchParams.get("redirect_uri"), `pelio://oauth?state=${state}`);
  assert.equal(url.searchParams.get("code_challenge_method"), "S256");
  const challenge = url.searchParams.get("code_challenge");
  assert.match(challenge, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(await session.execute("return document.querySelector('.login-card').textContent.includes('Finish signing in in your browser.')"), true);

  // The browser's part: the service hands out "abc" for this challenge and sends the browser back.
  const reply = await session.execute("return window.__pelioServiceDouble.authorize(arguments[0], 'reader@example.com', 'abc');", [address]);
  assert.equal(reply, `pelio://oauth?state=${state}&code=abc`);
  secondLaunch([reply]);

  await session.waitFor(`${signedIn.replace("return ", "return !document.querySelector('.login-card') && ")}`, 30_000);
  const exchanges = await session.execute("return window.__pelioServiceDouble.exchanges();");
  assert.equal(exchanges.length, 1);
  assert.equal(exchanges[0].code, "abc");
  const digest = createHash("sha256").update(exchanges[0].codeVerifier, "utf8").digest("base64url");
  assert.equal(digest, challenge);
  assert.deepEqual(await session.execute("return [localStorage.getItem('pelio.googleSignIn.verifier'), localStorage.getItem('pelio.googleSignIn.state')]"), [null, null]);

  // The settings page now names the account; its tray shows who is signed in.
  await clickButton(".settings-footer", "reader@example.com");
  await session.waitFor("return !!document.querySelector('.account-tray__badge')");
  assert.equal(await session.execute("return document.querySelector('.account-tray__badge').textContent"), "R");
  assert.equal(await session.execute("return document.querySelector('.account-tray__email').textContent"), "reader@example.com");
  await photograph("account-tray.png");
  await session.execute("document.querySelector('.navigation-rail [data-tab=\"library\"]').click(); return true;");
  assert.deepEqual(newConsoleErrors(), []);
});

test("a book imported while signed in is stored with its cover at the record's paths", { timeout: 120_000 }, async () => {
  await session.waitFor(signedIn);
  const lighthouse = epubFixtures().find((f) => f.name === "lighthouse.epub").bytes;
  const book = join(sandbox.root, "Harbour Light.epub");
  writeFileSync(book, lighthouse);
  secondLaunch([book]);

  const record = await until(async () => {
    const books = await session.execute("return window.__pelioServiceDouble.query({ books: { cover: {} } }).books;");
    return books.find((b) => b.originalFilename === "Harbour Light.epub");
  }, "the book's cloud record", 60_000);
  const user = (await session.execute("return window.__pelioServiceDouble.users();")).find((u) => u.email === "reader@example.com");
  const folder = `${user.id}/books/${record.id}/`;
  assert.match(record.storagePath, new RegExp(`^${folder}\\d{4}(-\\d{2}){5}_Harbour_Light\\.epub$`));
  assert.equal(record.coverImagePath, `${folder}cover.jpg`);
  assert.equal(record.cover.path, record.coverImagePath);
  assert.equal(record.title, "The Lighthouse Keeper");
  assert.equal(record.fileHash, createHash("sha256").update(lighthouse.subarray(0, 100)).digest("hex"));

  assert.deepEqual(service.files().sort(), [record.coverImagePath, record.storagePath].sort());
  const epub = service.file(record.storagePath);
  assert.ok(Buffer.from(epub.bytes).equals(lighthouse), "the stored EPUB is the book");
  assert.equal(epub.type, "application/epub+zip");
  const cover = service.file(record.coverImagePath);
  assert.equal(cover.type, "image/jpeg");
  assert.deepEqual([...cover.bytes.subarray(0, 3)], [0xff, 0xd8, 0xff], "the cover thumbnail the library draws, a JPEG as its name says");
  assert.deepEqual(newConsoleErrors(), []);
});

test("a book named at launch while signed in opens in the reader and goes to the cloud", { timeout: 180_000 }, async () => {
  await session.waitFor(signedIn);
  await session.close();
  const longWatch = epubFixtures().find((f) => f.name === "long-watch.epub").bytes;
  const book = join(sandbox.root, "Long Watch.epub");
  writeFileSync(book, longWatch);
  // The sign-in and the loopback settings stay in the sandbox's web-view data.
  session = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM, args: [book] });
  errorsBefore = 0;
  await session.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"]') !== null", 60_000);
  assert.equal(await session.execute(signedIn), true);
  const record = await until(async () => {
    const books = await session.execute("return window.__pelioServiceDouble.query({ books: {} }).books;");
    return books.find((b) => b.originalFilename === "Long Watch.epub");
  }, "the book's cloud record", 60_000);
  assert.ok(service.file(record.storagePath), "the stand-in holds the EPUB");
  assert.deepEqual(newConsoleErrors(), []);
});
