// Voice rooms in the real window: this WebKitGTK has no WebRTC, so "Start
// Call" says so and asks nothing of the web service; a fresh invite record
// gives one desktop notification, received by a stand-in notification server
// on the sandbox's private session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startWebService } from "../tools/standin/webService.mjs";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { TEST_SERVICES_PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = fileURLToPath(new URL("..", import.meta.url));
const FAKE_NOTIFICATIONS = process.env.PELIO_FAKE_NOTIFICATIONS ?? join(repo, "build", "e2e", "pelio-e2e-fake-notifications");
const NO_WEBRTC = "Voice chat needs a web engine with WebRTC, which this system's web view does not provide, so calls cannot connect here.";

let sandbox;
let service;
let server;
const notifications = [];

before(async () => {
  assert.ok(existsSync(FAKE_NOTIFICATIONS), `${FAKE_NOTIFICATIONS} is built with the program`);
  sandbox = makeSandbox();
  service = await startWebService();
  server = spawn(FAKE_NOTIFICATIONS, [], { env: { ...process.env, ...sandbox.env }, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    let partial = "";
    server.stdout.setEncoding("utf8");
    server.stdout.on("data", (chunk) => {
      const lines = (partial + chunk).split("\n");
      partial = lines.pop();
      for (const line of lines) {
        if (line === "ready") resolve();
        else if (line.startsWith("{")) notifications.push(JSON.parse(line));
      }
    });
    server.once("exit", (code) => reject(new Error(`the notification server stopped (${code})`)));
  });
});

after(async () => {
  server?.kill();
  await service?.stop();
  sandbox?.remove();
});

test("without WebRTC Start Call explains and sends nothing; a fresh invite gives one notification", { timeout: 180_000 }, async () => {
  // First run: the book named at launch is imported; the page's services go
  // to loopback and a user signs in (all three are kept).
  const path = join(sandbox.root, "lighthouse.epub");
  writeFileSync(path, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
  const first = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM, args: [path] });
  try {
    await first.waitFor(`return document.querySelector('.app-reader[data-visible="true"]') !== null`, 60_000);
    const settings = { dbApiUri: service.origin, webServiceOrigin: service.origin };
    await first.reload(`localStorage.setItem("pelio.settings.loopback", arguments[0])`, [JSON.stringify(settings)]);
    await first.waitFor("return !!window.__pelioServiceDouble", 20_000);
    await first.executeAsync(`const done = arguments[arguments.length - 1];
      window.__pelioServiceDouble.signIn("reader@example.com").then(() => done(true), (e) => done(String(e)));`);
    await first.closeWindow();
    await first.waitForProgramExit();
  } finally {
    await first.close();
  }

  const second = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM });
  try {
    await second.waitFor(`const tab = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Library");
      tab?.click();
      return !!document.querySelector(".book-card__open");`, 30_000);
    await second.execute("document.querySelector('.book-card__open').click(); return true;");
    await second.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null", 60_000);
    assert.equal(await second.execute("return typeof RTCPeerConnection"), "undefined");
    await second.waitFor(`const app = [...document.querySelectorAll(".sidebar__app")].find((b) => b.textContent.includes("Voice Chat"));
      if (app) app.click();
      return !!app;`);
    await second.waitFor(`const b = [...document.querySelectorAll("button")].find((x) => x.textContent.includes("Start Call"));
      if (b && !b.disabled) { b.click(); return true; }
      return false;`, 20_000);
    await second.waitFor(`return document.body.textContent.includes(${JSON.stringify(NO_WEBRTC)})`);
    assert.deepEqual(service.requests.filter((r) => r.path.startsWith("/voice/")), [], "nothing was asked of the web service");

    // An invite that arrives now (after the watcher's first result) is announced once.
    const invite = { inviteKey: "k1", roomId: "room-77", inviterEmail: "ann@example.com", inviteeEmail: "reader@example.com", status: "pending" };
    await second.execute(`window.__pelioServiceDouble.put("voiceInvites", { ...arguments[0], createdAt: Date.now() - 10000 }); return true;`, [invite]);
    await second.waitFor("return !!document.querySelector('[role=\"dialog\"][aria-label=\"Voice Chat Invitation\"]')");
    const deadline = Date.now() + 15_000;
    while (notifications.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(
      notifications.map((n) => [n.summary, n.body]),
      [["Read together", "ann@example.com invited you to a voice chat"]],
    );
    const acked = await second.execute(`return window.__pelioServiceDouble.query({ voiceInvites: {} }).voiceInvites.map((i) => typeof i.notifiedAt);`);
    assert.deepEqual(acked, ["number"]);
  } finally {
    await second.close();
  }
});
