// Voice rooms in Chromium, which has WebRTC, with fake media devices: a call
// started against the stand-in web service, with the scripted room of the
// test build in place of the voice service's, or with the program's own
// LiveKit room against a loopback stand-in of the voice service; the records
// the service makes are kept in the page's database double.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startWebService } from "../../tools/standin/webService.mjs";
import { epubFixtures } from "../../tools/fixtures/epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, openPage, shellCore, until } from "./harness.mjs";
import { startVoiceService } from "./voiceServiceStandIn.mjs";

let browser;
let service;
before(async () => {
  // The page (app.localhost) calls the stand-ins on 127.0.0.1, which Chromium
  // would otherwise hold back as a local-network request; peer connections
  // within this machine use its plain addresses, loopback included.
  browser = await launch([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--allow-loopback-in-peer-connection",
    "--disable-features=LocalNetworkAccessChecks,WebRtcHideLocalIpsWithMdns",
  ]);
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

// The voice service's media end for the stand-in: one peer connection per
// client connection, kept in a page of its own, answering the client's offers.
async function mediaEnd() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const sinks = new Map();
  await page.exposeBinding("__sendCandidate", (_source, id, init) => sinks.get(id)?.(init));
  const inPage = (fn, arg) => page.evaluate(fn, arg);
  await inPage(() => (window.peers = new Map()));
  return {
    open: async (id, onCandidate) => {
      sinks.set(id, onCandidate);
      await inPage((id) => {
        const pc = new RTCPeerConnection();
        pc.onicecandidate = (e) => e.candidate && window.__sendCandidate(id, JSON.stringify(e.candidate.toJSON()));
        window.peers.set(id, pc);
      }, id);
    },
    answer: (id, sdp) =>
      inPage(async ([id, sdp]) => {
        const pc = window.peers.get(id);
        await pc.setRemoteDescription({ type: "offer", sdp });
        await pc.setLocalDescription();
        return pc.localDescription.sdp;
      }, [id, sdp]),
    addCandidate: (id, init) => inPage(([id, init]) => window.peers.get(id).addIceCandidate(JSON.parse(init)), [id, init]),
    close: (id) => void inPage((id) => window.peers.get(id)?.close(), id).catch(() => {}),
    state: (id) => inPage((id) => window.peers.get(id)?.connectionState ?? "none", id),
    stop: () => context.close(),
  };
}

test("the program's LiveKit room: connects to the voice service, lists its participants as they come and go; Leave, or the service ending the room, disconnects", async () => {
  const media = await mediaEnd();
  let leader = null;
  const voice = await startVoiceService({
    peer: media,
    // The service admits the token the web service handed out, as the user it was made for.
    admit: (token) => (leader && token.startsWith("voice-token-") ? { room: token.slice("voice-token-".length), identity: leader.id, name: "Leader" } : null),
    participants: [{ identity: "guest-1", name: "Guest Reader" }],
  });
  service.setVoiceService(voice.url);
  const { page, errors, consoleErrors, close } = await openPage(browser, { ...shellCore(), ...createFakeFiles().handlers }, {
    testBuild: true,
    setup: (context) =>
      context.addInitScript((origin) => {
        if (location.hostname !== "app.localhost") return;
        localStorage.setItem("pelio.starter-book.checked", "1");
        localStorage.setItem("pelio.settings.loopback", JSON.stringify({ dbApiUri: origin, webServiceOrigin: origin }));
      }, service.origin),
  });
  const names = () => page.$$eval(".voice-panel--call .voice-participant__name", (els) => els.map((e) => e.textContent));
  try {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => !!window.__pelioServiceDouble && !!window.__PELIO_DEBUG__);
    service.setRecords(pageRecords(page));
    leader = await page.evaluate(() => window.__pelioServiceDouble.signIn("leader@example.com"));
    const book = epubFixtures()[0];
    await page.evaluate(([bytes, id]) => window.__PELIO_DEBUG__.openBook(new Uint8Array(bytes), id, { title: id }), [[...book.bytes], book.name]);
    await page.click('.sidebar__app:has-text("Voice Chat")');
    await page.click('button:has-text("Start Call")');

    // Connected for real: the signalling took the token, the peer connection stands, and the microphone is published.
    const session = await until(() => voice.sessions[0], 20_000, "the client to reach the voice service");
    assert.equal(session.room, (await page.evaluate(() => window.__pelioServiceDouble.query({ voiceRooms: {} }).voiceRooms))[0].roomId);
    assert.ok(session.joinRequest?.publisherOffer?.sdp, "the join carries the publisher's offer");
    await until(async () => (await media.state(session.id)) === "connected", 20_000, "the peer connection").catch((e) => {
      throw new Error(`${e.message}; requests ${session.requests.join(", ")}\n${consoleErrors.join("\n")}`);
    });
    await until(() => session.requests.includes("addTrack"), 20_000, "the microphone to be published");

    // The participant list: this user first, then the room's, as the service announces them.
    await until(async () => JSON.stringify(await names()) === JSON.stringify(["Leader", "Guest Reader"]), 10_000, "the participants of the join");
    voice.participantJoined({ identity: "bo-2", name: "Bo" });
    await until(async () => JSON.stringify(await names()) === JSON.stringify(["Leader", "Guest Reader", "Bo"]), 10_000, "a new participant");
    voice.participantLeft("guest-1");
    await until(async () => JSON.stringify(await names()) === JSON.stringify(["Leader", "Bo"]), 10_000, "a participant to leave");
    await page.waitForSelector('.reader-toolbar__call .voice-avatar[title="Bo (muted)"]');

    // Leave: the service is told, the connection closes, and the panel is back at its start.
    await page.click(".voice-controls__leave");
    await page.waitForSelector('button:has-text("Start Call")');
    await until(() => session.closed, 10_000, "the signalling connection to close");
    assert.ok(session.requests.includes("leave"), session.requests.join(", "));

    // A second call, which the service ends: the room's own disconnect brings the panel back.
    await page.click('button:has-text("Start Call")');
    const second = await until(() => voice.sessions[1], 20_000, "the second call to reach the voice service");
    await until(() => second.requests.includes("addTrack"), 20_000, "the second call to connect");
    await page.waitForSelector('.voice-panel--call .voice-participant__name:has-text("Leader")');
    voice.closeRoom();
    await page.waitForSelector('button:has-text("Start Call")');
    await until(() => page.evaluate(() => !document.querySelector(".reader-toolbar__call")), 5_000, "the call controls to go");
    assert.deepEqual(errors, []);
  } finally {
    service.setRecords(null);
    service.setVoiceService(null);
    await close();
    await voice.stop();
    await media.stop();
  }
});
