// The test build of the page: the hosted database is the in-memory double,
// driven from the test, with the loopback stand-in as its file host and as
// the web service. Signing in and out through it reaches the shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startWebService } from "../../tools/standin/webService.mjs";
import { launch, openPage, shellCore } from "./harness.mjs";

let browser;
let service;
before(async () => {
  browser = await launch();
  service = await startWebService();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

async function open() {
  const opened = await openPage(browser, shellCore(), {
    testBuild: true,
    setup: (context) =>
      context.addInitScript((origin) => {
        localStorage.setItem("pelio.starter-book.checked", "1");
        localStorage.setItem("pelio.settings.loopback", JSON.stringify({ dbApiUri: origin, webServiceOrigin: origin }));
      }, service.origin),
  });
  await opened.page.waitForFunction(() => !!window.__pelioServiceDouble && !!document.querySelector(".navigation-rail"));
  return opened;
}

test("a user signed in through the double appears in the shell, and the shell's sign-out reaches the double", async () => {
  const { page, errors, close } = await open();
  try {
    const email = await page.evaluate(() => window.__pelioServiceDouble.signIn("reader@example.com").then((u) => u.email));
    assert.equal(email, "reader@example.com");
    await page.click('.rail-item--account[title="Sign out"]');
    await page.waitForFunction(() => !document.querySelector('.rail-item--account[title="Sign out"]'));
    assert.deepEqual(await page.evaluate(() => window.__pelioServiceDouble.users().map((u) => u.refresh_token)), [""], "the refresh token was given up");

    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
