// Voice rooms in Chromium, which has WebRTC, with fake media devices: a call
// started against the stand-in web service, the scripted room of the test
// build in place of the voice service's, and the records the service makes
// kept in the page's database double.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startWebService } from "../../tools/standin/webService.mjs";
import { epubFixtures } from "../../tools/fixtures/epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, openPage, shellCore, until } from "./harness.mjs";

let browser;
let service;
before(async () => {
  // The page (app.localhost) calls the stand-in on 127.0.0.1, which Chromium
  // would otherwise hold back as a local-network request.
  browser = await launch(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--disable-features=LocalNetworkAccessChecks"]);
  service = await startWebService();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

// The stand-in keeps its records in the page's double, asked through the browser.
const pageRecords = (page) => ({
  put: (entity, attrs, links) => page.evaluate(([e, a, l]) => window.__pelioServiceDouble.put(e, a, l), [entity, attrs, links]),
  users: () => page.evaluate(() => window.__pelioServiceDouble.users()),
});

test("Start Call: the microphone is proved, the room is made by the caller, and the call view shows once the room connects", async () => {
  const { page, errors, consoleErrors, close } = await openPage(browser, { ...shellCore(), ...createFakeFiles().handlers }, {
    testBuild: true,
    setup: (context) =>
      context.addInitScript((origin) => {
        if (location.hostname !== "app.localhost") return;
        window.__pelioVoiceRoomDouble = true;
        localStorage.setItem("pelio.starter-book.checked", "1");
        localStorage.setItem("pelio.settings.loopback", JSON.stringify({ dbApiUri: origin, webServiceOrigin: origin }));
      }, service.origin),
  });
  try {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => !!window.__pelioServiceDouble && !!window.__PELIO_DEBUG__);
    service.setRecords(pageRecords(page));
    assert.equal(await page.evaluate(() => typeof RTCPeerConnection), "function");
    const user = await page.evaluate(() => window.__pelioServiceDouble.signIn("leader@example.com"));

    const book = epubFixtures()[0];
    await page.evaluate(([bytes, id]) => window.__PELIO_DEBUG__.openBook(new Uint8Array(bytes), id, { title: id }), [[...book.bytes], book.name]);
    await page.click('.sidebar__app:has-text("Voice Chat")');
    await page.click('button:has-text("Start Call")');

    await page.waitForSelector('.voice-panel--call .voice-panel__status:has-text("Connected")').catch(async (e) => {
      throw new Error(`${e.message}\n${consoleErrors.join("\n")}\n${JSON.stringify(service.requests.map((r) => r.path))}`);
    });
    await page.waitForSelector('.voice-participant__name:has-text("Me")');
    const voice = service.requests.filter((r) => r.path.startsWith("/voice/"));
    assert.deepEqual(voice.map((r) => r.path), ["/voice/create-room", "/voice/token"]);
    assert.ok(voice.every((r) => r.headers.token === user.refresh_token));

    const roomId = voice[1].json.roomId;
    const connections = await page.evaluate(() => window.__pelioVoiceRoom.connections);
    assert.deepEqual(connections, [{ serverUrl: `ws://127.0.0.1:${service.port}/voice-service`, token: `voice-token-${roomId}` }]);
    const rooms = await page.evaluate(() => window.__pelioServiceDouble.query({ voiceRooms: {} }).voiceRooms);
    assert.deepEqual(rooms.map((r) => [r.roomId, r.creatorId]), [[roomId, user.id]]);

    // The top bar shows the participant and the mute control; Leave ends the call.
    await page.waitForSelector('.reader-toolbar__call .voice-avatar[title="Me"]');
    await page.click('.voice-controls__mute');
    assert.deepEqual(await page.evaluate(() => window.__pelioVoiceRoom.microphone), [false]);
    await page.click('.voice-controls__leave');
    await page.waitForSelector('button:has-text("Start Call")');
    await until(() => page.evaluate(() => !document.querySelector(".reader-toolbar__call")), 5_000, "the call controls to go");
    assert.deepEqual(errors, []);
  } finally {
    service.setRecords(null);
    await close();
  }
});
