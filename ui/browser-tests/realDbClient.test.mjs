// The real hosted-database client library, run with its API and WebSocket
// addresses on a closed loopback port: what it keeps for later and what it
// refuses at once must match the in-memory double the other tests use.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, test } from "node:test";
import { launch, until } from "./harness.mjs";
import { bundleScript } from "./readAloudBundle.mjs";

const PAGE = "http://app.localhost/";
let browser;
let code;
let closedPort;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

before(async () => {
  browser = await launch();
  code = await bundleScript("browser-tests/realDbClientEntry.ts", "PelioRealDb");
  closedPort = await freePort();
});
after(async () => {
  await browser?.close();
});

async function clientPage() {
  const context = await browser.newContext();
  const requests = [];
  const sockets = [];
  context.on("request", (r) => requests.push(r.url()));
  await context.route(`${PAGE}**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>db</title><body></body>" }));
  const page = await context.newPage();
  page.on("websocket", (ws) => sockets.push(ws.url()));
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(PAGE);
  await page.addScriptTag({ content: code });
  await page.evaluate(
    ([api, ws]) => {
      window.client = window.PelioRealDb.start(api, ws);
    },
    [`http://127.0.0.1:${closedPort}`, `ws://127.0.0.1:${closedPort}/runtime/session`],
  );
  return { context, page, requests, sockets, errors };
}

// Each case's outcome: "enqueued"/"synced", or "rejected: <message>".
function runCases(page, which) {
  return page.evaluate(async (kind) => {
    const userId = "00000000-0000-4000-8000-00000000000a";
    const cases = kind === "good" ? window.client.wellFormedSteps(userId) : window.client.malformedSteps();
    const out = [];
    for (const [name, steps] of cases) {
      const outcome = await Promise.race([
        window.client.db.transact(steps).then((r) => r.status, (e) => `rejected: ${e.message}`),
        new Promise((r) => setTimeout(() => r("no answer"), 10_000)),
      ]);
      out.push([name, outcome]);
    }
    return out;
  }, which);
}

test("with the service out of reach, well-formed writes are kept for later and malformed ones refused at once", async () => {
  const { context, page, requests, sockets, errors } = await clientPage();
  try {
    for (const [name, outcome] of await runCases(page, "good")) assert.equal(outcome, "enqueued", name);
    for (const [name, outcome] of await runCases(page, "bad")) assert.match(outcome, /^rejected: /, name);

    // The client did try the configured session address, and nothing else left loopback.
    await until(() => sockets.length > 0, 15_000, "a connection attempt");
    for (const url of sockets) assert.equal(new URL(url).host, `127.0.0.1:${closedPort}`);
    for (const url of requests) assert.ok(["app.localhost", "127.0.0.1"].includes(new URL(url).hostname), url);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a live query given nothing stays loading and asks nothing; queryOnce offline fails at once with the client's text", async () => {
  const { context, page } = await clientPage();
  try {
    await page.evaluate(() => {
      window.states = { none: [], books: [] };
      window.client.renderQuery(null, (s) => window.states.none.push(s));
      window.client.renderQuery({ books: {} }, (s) => window.states.books.push(s));
    });
    await until(() => page.evaluate(() => window.client.subscriptions() === 1), 10_000, "the books query to subscribe");
    // A few frames later the empty query is still loading and never subscribed.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    assert.equal(await page.evaluate(() => window.client.subscriptions()), 1);
    const none = await page.evaluate(() => window.states.none);
    assert.ok(none.length > 0 && none.every((s) => s.isLoading && !s.hasData));

    await context.setOffline(true);
    const message = await page.evaluate(() =>
      Promise.race([
        window.client.db.queryOnce({ books: {} }).then(() => "answered", (e) => e.message),
        new Promise((r) => setTimeout(() => r("no answer"), 5_000)),
      ]),
    );
    assert.equal(message, "We can't run `queryOnce`, because the device is offline.");
  } finally {
    await context.close();
  }
});
