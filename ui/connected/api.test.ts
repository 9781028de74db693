import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../tools/standin/webService.mjs";
import { createWebServiceClient, replyText, REQUEST_TIMEOUT_MS } from "./api";

let service: WebServiceStandIn;
let api: ReturnType<typeof createWebServiceClient>;
const headers = { token: "refresh-token-1" };

beforeAll(async () => {
  service = await startWebService({ definitions: { lantern: "a lamp with a transparent case" } });
  api = createWebServiceClient(service.origin);
});
afterAll(async () => {
  await service.stop();
});
afterEach(() => {
  vi.useRealTimers();
});

const last = () => service.requests.at(-1)!;

describe("web-service client against the stand-in", () => {
  it("sends create-room as {} in JSON with the token header, and a token request with the new room", async () => {
    const created = await api.voice["create-room"].post({}, { headers });
    expect(created).toMatchObject({ status: 200, error: null, data: { ok: true, roomId: "room-1" } });
    expect(last()).toMatchObject({ method: "POST", path: "/voice/create-room", text: "{}" });
    expect(last().headers).toMatchObject({ "content-type": "application/json", token: "refresh-token-1" });

    const token = await api.voice.token.post({ roomId: created.data!.roomId! }, { headers });
    expect(token.data).toMatchObject({ ok: true, token: "voice-token-room-1", livekitUrl: expect.stringMatching(/^ws:/) });
    expect(last().json).toEqual({ roomId: "room-1" });
  });

  it.each([
    ["a room id with reserved characters is percent-encoded", { roomId: "a/b c&d" }, "?roomId=a%2Fb%20c%26d"],
    ["null values are left out, and no ? is added when none is left", { roomId: null, other: undefined }, ""],
    ["dates become ISO text and lists repeat the key", { at: new Date(Date.UTC(2026, 0, 2)), tag: ["x", "y"] }, "?at=2026-01-02T00%3A00%3A00.000Z&tag=x&tag=y"],
  ])("%s", async (_name, query, expected) => {
    const reply = await api.voice["book-url"].get({ query: query as never, headers });
    expect(reply.status).toBe(200);
    expect(last()).toMatchObject({ method: "GET", path: "/voice/book-url", rawQuery: expected, text: "" });
  });

  it("gives data null and the error on any status outside 200-299, and the message of an ok:false reply", async () => {
    service.fail("/invite", 400, { ok: false, message: "Bad address" });
    const refused = await api.invite.post({ email: "friend@example.com" }, { headers });
    expect(refused).toMatchObject({ data: null, status: 400, error: { status: 400, value: { ok: false, message: "Bad address" } } });

    service.fail("/voice/token", 500);
    expect(await api.voice.token.post({ roomId: "r" }, { headers })).toMatchObject({ data: null, status: 500 });

    service.refuse("/voice/invite", "That reader is already in the room");
    const notOk = await api.voice.invite.post({ roomId: "r", email: "x@example.com" }, { headers });
    expect(notOk).toMatchObject({ status: 200, error: null, data: { ok: false, message: "That reader is already in the room" } });
  });

  it("answers 503 with data null and no response, without throwing, when nothing listens or the reply cannot be read", async () => {
    service.replyOnce("/define", { status: 200, body: "{broken", headers: { "content-type": "application/json" } });
    const broken = await api.define.post({ word: "x" }, { headers });
    expect(broken).toMatchObject({ data: null, status: 503, response: undefined });

    await service.refuseConnections();
    try {
      const reply = await api.invite.post({ email: "friend@example.com" }, { headers });
      expect(reply).toMatchObject({ data: null, status: 503, response: undefined, headers: undefined });
      expect(reply.error).toMatchObject({ status: 503 });
    } finally {
      await service.acceptConnections();
    }
  });

  it("gives up on a reply that never comes after 30 s, with the record of no reply", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    service.hang("/voice/invite");
    const pending = api.voice.invite.post({ roomId: "r", email: "x@example.com" }, { headers });
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1_000);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await pending).toMatchObject({ data: null, status: 503, response: undefined });
  });

  it("keeps reply strings that look like dates as the text that was sent", async () => {
    service.shareBook("r9", { bytes: new Uint8Array([1]), bookId: "2026-03-02T10:00:00.000Z", title: "2001-12-25", author: "Sun Dec 25 2001", contentKey: "12/25/2001" });
    const { data } = await api.voice["book-url"].get({ query: { roomId: "r9" }, headers });
    expect(data).toMatchObject({ bookId: "2026-03-02T10:00:00.000Z", title: "2001-12-25", author: "Sun Dec 25 2001", contentKey: "12/25/2001" });
    expect(replyText(data?.title)).toBe("2001-12-25");
    expect(replyText(undefined)).toBe("");
    const download = await fetch(data!.downloadUrl!);
    expect(new Uint8Array(await download.arrayBuffer())).toEqual(new Uint8Array([1]));
  });
});
