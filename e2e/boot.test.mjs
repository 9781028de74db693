// The real program boots to the root view with its outside services pointed
// at a loopback server, and the page's console stays free of errors.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let server;
const received = [];

before(async () => {
  sandbox = makeSandbox();
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      received.push({ method: req.method, path: req.url, body });
      res.writeHead(req.url === "/generate_204" ? 204 : 200, {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Headers": "*",
        "Content-Type": "text/plain",
      });
      res.end();
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
});

after(async () => {
  await new Promise((ok) => server?.close(ok));
  sandbox?.remove();
});

test("boots to the root view with its tabs and no console errors", async () => {
  const base = `http://127.0.0.1:${server.address().port}`;
  const settings = { analyticsHost: base, errorReportingDsn: `http://0123456789abcdef0123456789abcdef@127.0.0.1:${server.address().port}/1`, connectivityProbeBase: base };

  // First run: store the loopback settings in the page's own storage.
  const first = await startProgram({ sandbox });
  try {
    await first.waitFor("return document.readyState === 'complete'");
    await first.execute(`localStorage.setItem("pelio.settings.loopback", arguments[0]); return true;`, [JSON.stringify(settings)]);
    await first.closeWindow();
    await first.waitForProgramExit();
  } finally {
    await first.close();
  }

  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!document.querySelector('.navigation-rail')", 20_000);
    const tabs = await session.execute("return [...document.querySelectorAll('.navigation-rail .rail-item[data-tab]')].map((e) => e.textContent)");
    assert.deepEqual(tabs, ["Home", "Library", "Store", "Settings"]);
    assert.equal(await session.execute("return document.documentElement.classList.contains('dark')"), true, "the default theme is dark");
    // The embedded tracker loads under the page's security policy and reports the opening.
    const deadline = Date.now() + 15_000;
    while (!received.some((r) => r.path === "/api/send" && r.body.includes('"app_opened"')) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(received.some((r) => r.body.includes('"app_opened"')), `app_opened reached the loopback analytics: ${JSON.stringify(received.map((r) => r.path))}`);
    await new Promise((r) => setTimeout(r, 500));
    // The start-up update check and the hosted database's session cannot
    // reach their services here; their console lines are the expected reports.
    assert.deepEqual(session.unexpectedConsoleErrors(), []);
  } finally {
    await session.close();
  }
});
