// The program with the test build of the page: the hosted database's double
// is there to drive, its files and the web service are the loopback stand-in,
// and a sign-in made through the double reaches the interface and outlives
// a restart.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startWebService } from "../tools/standin/webService.mjs";
import { TEST_SERVICES_PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let service;

before(async () => {
  sandbox = makeSandbox();
  service = await startWebService();
});

after(async () => {
  await service?.stop();
  sandbox?.remove();
});

const signedIn = "return !!document.querySelector('.rail-item--account[title=\"Sign out\"]')";

test("a sign-in through the double shows in the interface and outlives a restart", async () => {
  const first = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM });
  try {
    await first.waitFor("return document.readyState === 'complete'");
    const settings = { dbApiUri: service.origin, webServiceOrigin: service.origin };
    await first.reload(`localStorage.setItem("pelio.settings.loopback", arguments[0])`, [JSON.stringify(settings)]);
    await first.waitFor("return !!window.__pelioServiceDouble && !!document.querySelector('.navigation-rail')", 20_000);
    assert.equal(await first.execute(signedIn), false);

    const user = await first.executeAsync(`const done = arguments[arguments.length - 1];
      window.__pelioServiceDouble.signIn("reader@example.com").then(done, (e) => done(String(e)));`);
    assert.equal(user.email, "reader@example.com");
    await first.waitFor(signedIn);

    // The double's files live on the stand-in, where a plain GET finds them.
    const put = await first.executeAsync(`const done = arguments[arguments.length - 1];
      fetch(arguments[0] + "/double-files/" + arguments[1] + "/probe.txt", { method: "PUT", body: "hello" }).then((r) => done(r.status), (e) => done(String(e)));`, [service.origin, user.id]);
    assert.equal(put, 200);
    assert.deepEqual(service.files(), [`${user.id}/probe.txt`]);

    await first.closeWindow();
    await first.waitForProgramExit();
  } finally {
    await first.close();
  }

  const second = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM });
  try {
    await second.waitFor(signedIn, 20_000);
    assert.deepEqual(await second.execute("return window.__pelioServiceDouble.users().map((u) => u.email)"), ["reader@example.com"]);
    assert.deepEqual(second.unexpectedConsoleErrors(), []);
  } finally {
    await second.close();
  }
});
