// @vitest-environment jsdom
// The invite watcher on a controlled clock, and the follower's shared book,
// against the database double, the stand-in web service and a fake core.
import { createHash } from "node:crypto";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, atom, createStore } from "jotai";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const shell = await vi.hoisted(async () => (await import("../../testing/shellDoubles")).createShellDoubles());
const service = await vi.hoisted(async () => (await import("../../../../tools/standin/webService.mjs")).startWebService());
const core = await vi.hoisted(async () => (await import("./fakeCore")).createFakeCore());
vi.mock("../../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokePlugin: core.invokePlugin }));
vi.mock("../../api", async (real) => {
  const api = await real<typeof import("../../api")>();
  return { ...api, api_default: api.createWebServiceClient(service.origin) };
});

const { useIncomingVoiceInvites, FRESH_WINDOW_MS } = await import("../invites");
const { useVoiceBookSync } = await import("../bookSync");
const { resetVoice } = await import("../calls");
const { VoiceHostProvider } = await import("../host");
const { SessionBookPrompt } = await import("../SessionBookPrompt");
const atoms = await import("../atoms");
const { pageDouble } = await import("../../testing/database/pageDouble");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const { control } = pageDouble();
control.setFileHost(service.origin);
afterAll(() => service.stop());

let store: ReturnType<typeof createStore>;
let unmount: (() => void) | null = null;
beforeEach(() => {
  control.reset();
  shell.reset();
  core.reset();
  service.requests.length = 0;
  store = createStore();
});
afterEach(() => {
  unmount?.();
  unmount = null;
  vi.useRealTimers();
});

function mount(Hook: () => void, host?: Parameters<typeof VoiceHostProvider>[0]["host"]) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  const Probe = () => {
    Hook();
    return null;
  };
  act(() => root.render(<Provider store={store}><VoiceHostProvider host={host}><Probe /></VoiceHostProvider></Provider>));
  unmount = () => act(() => root.unmount());
}

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 20)));
async function settleUntil(done: () => boolean, tries = 150) {
  for (let i = 0; i < tries && !done(); i++) await settle();
}

describe("incoming invites", () => {
  const NOW = new Date("2026-03-02T10:00:00Z").getTime();
  const invite = (age: number, extra: Record<string, unknown> = {}) =>
    control.put("voiceInvites", { inviteKey: crypto.randomUUID(), roomId: "room-a", inviterEmail: "ann@example.com", inviteeEmail: "me@example.com", status: "pending", createdAt: NOW - age, ...extra });
  const notifiedAt = () => control.query({ voiceInvites: {} }).voiceInvites.map((i) => [i.roomId, i.notifiedAt ?? null]);

  async function watching() {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(NOW);
    await control.signIn("me@example.com");
    mount(useIncomingVoiceInvites);
    await settle();
  }

  it("invites there at the first result are a baseline, never announced however new", async () => {
    invite(1_000);
    await watching();
    invite(0, { inviteeEmail: "someone-else@example.com" });
    await settle();
    expect(core.notifications).toEqual([]);
    expect(store.get(atoms.showVoiceJoinPromptAtom)).toBe(false);
    expect(notifiedAt()).toEqual([["room-a", null], ["room-a", null]]);
  });

  it("301 s old is neither announced nor acknowledged; 10 s old is announced once, with notifiedAt and the prompt", async () => {
    await watching();
    invite(301_000);
    await settle();
    expect(core.notifications).toEqual([]);
    expect(notifiedAt()).toEqual([["room-a", null]]);
    invite(10_000, { roomId: "room-b" });
    await settle();
    expect(core.notifications).toEqual([{ title: "Read together", body: "ann@example.com invited you to a voice chat" }]);
    expect(notifiedAt()).toEqual([["room-a", null], ["room-b", NOW]]);
    expect(store.get(atoms.pendingRoomIdAtom)).toBe("room-b");
    expect(store.get(atoms.showVoiceJoinPromptAtom)).toBe(true);
    invite(FRESH_WINDOW_MS + 1, { roomId: "room-c" });
    await settle();
    expect(core.notifications).toHaveLength(1);
  });

  it("three fresh ones in one result: one notification for the newest, three acknowledgements; the open prompt keeps its room", async () => {
    await watching();
    store.set(atoms.pendingRoomIdAtom, "room-first");
    store.set(atoms.showVoiceJoinPromptAtom, true);
    invite(30_000, { roomId: "r1", inviterEmail: "one@example.com" });
    invite(5_000, { roomId: "r2", inviterEmail: "two@example.com" });
    invite(20_000, { roomId: "r3", inviterEmail: "three@example.com" });
    await settle();
    expect(core.notifications.map((n) => n.body)).toEqual(["two@example.com invited you to a voice chat"]);
    expect(notifiedAt().every(([, at]) => at === NOW)).toBe(true);
    expect(store.get(atoms.pendingRoomIdAtom)).toBe("room-first");
  });

  it("an invite to the room the user is in is acknowledged and nothing more", async () => {
    await watching();
    store.set(atoms.currentRoomIdAtom, "room-a");
    invite(2_000);
    await settle();
    expect(core.notifications).toEqual([]);
    expect(store.get(atoms.showVoiceJoinPromptAtom)).toBe(false);
    expect(notifiedAt()).toEqual([["room-a", NOW]]);
  });

  it("notifications refused: nothing shown, the prompt still opens", async () => {
    await watching();
    core.denyNotifications(true);
    invite(2_000);
    await settle();
    expect(core.notifications).toEqual([]);
    expect(store.get(atoms.showVoiceJoinPromptAtom)).toBe(true);
  });
});

describe("the follower's shared book", () => {
  const EPUB = new Uint8Array([80, 75, 3, 4, 1, 2, 3]);
  const bookId = "6f1c2b9e-1d2e-4f3a-8b4c-5d6e7f8a9b0c";
  let loaded: string[];
  const host = () => ({
    viewAtom: atom<unknown>(null),
    locationAtom: atom<{ cfi?: string } | null>(null),
    currentBookIdAtom: atom<string | null>(null),
    loadBookBytes: async (path: string) => {
      loaded.push(path);
      return path === "me/books/own/book.epub" ? new Uint8Array([9, 9, 9]) : null;
    },
    parseEpubMetadata: async () => ({ metadata: {}, cover: null }),
  });

  async function followRoom(roomId: string, shared: Record<string, unknown> = {}) {
    loaded = [];
    const me = await control.signIn("me@example.com");
    control.put("voiceRooms", { roomId, creatorId: "leader-id", createdAt: 1, active: true, sharedBookId: bookId, sharedBookTitle: "Lamp", sharedBookContentKey: "urn:lamp", sharedBookStoragePath: "leader/books/lamp.epub", ...shared });
    store.set(atoms.currentUserIdAtom, me.id);
    store.set(atoms.currentRoomIdAtom, roomId);
    mount(useVoiceBookSync, host());
    await vi.waitFor(() => expect(store.get(atoms.isVoiceFollowerAtom)).toBe(true));
    return me;
  }

  it("a copy in the follower's own cloud library is used: no book-url call, no file", async () => {
    const me = await vi.waitFor(async () => control.signIn("me@example.com"));
    control.put("books", { id: crypto.randomUUID(), userId: me.id, key: "urn:lamp", title: "My Lamp", author: "Ann", storagePath: "me/books/own/book.epub", originalFilename: "l.epub", fileHash: "h", uploadedAt: "2026-01-01" });
    await followRoom("room-x");
    await vi.waitFor(() => expect(store.get(atoms.sessionBookSourceAtom)).toBe("local"));
    expect(new Uint8Array(store.get(atoms.sessionBookDataAtom)!)).toEqual(new Uint8Array([9, 9, 9]));
    expect(store.get(atoms.sessionBookMetadataAtom)).toMatchObject({ title: "My Lamp", contentKey: "urn:lamp" });
    expect(service.requests.filter((r) => r.path === "/voice/book-url")).toEqual([]);
    expect(core.files.size).toBe(0);
  });

  it("otherwise it is downloaded without the token and kept as session-books/a_b_c.epub; leaving clears it and removes the file", async () => {
    service.shareBook("a/b:c", { bytes: EPUB, bookId, title: "Lamp", author: "Ann", contentKey: "urn:lamp" });
    const me = await followRoom("a/b:c");
    await vi.waitFor(() => expect(store.get(atoms.sessionBookSourceAtom)).toBe("downloaded"));
    const bookUrl = service.requests.find((r) => r.path === "/voice/book-url")!;
    expect(bookUrl.query.get("roomId")).toBe("a/b:c");
    expect(bookUrl.headers.token).toBe(me.refresh_token);
    expect(service.requests.find((r) => r.path.startsWith("/downloads/"))!.headers.token).toBeUndefined();
    expect([...core.files.keys()]).toEqual(["/data/session-books/a_b_c.epub"]);
    expect(store.get(atoms.sessionBookMetadataAtom)).toEqual({ bookId, title: "Lamp", author: "Ann", contentKey: "urn:lamp", storagePath: "leader/books/lamp.epub" });

    // The room's end: the copy is offered for keeping, the atoms are cleared, the file goes.
    store.set(atoms.leaderFocalCfiAtom, "epubcfi(/6/4!/4/2)");
    act(() => resetVoice(store));
    const { cleanupSessionBook } = await import("../sessionBookFiles");
    await cleanupSessionBook("a/b:c");
    expect(store.get(atoms.sessionBookDataAtom)).toBeNull();
    expect(store.get(atoms.sessionBookMetadataAtom)).toBeNull();
    expect(store.get(atoms.sessionBookSourceAtom)).toBeNull();
    expect(store.get(atoms.leaderFocalCfiAtom)).toBeNull();
    expect(store.get(atoms.pendingSessionBookAtom)?.metadata.title).toBe("Lamp");
    expect(core.files.size).toBe(0);
  });

  it("a fetch that completes after the room's book changed is ignored", async () => {
    await control.signIn("me@example.com");
    let release!: () => void;
    service.route("GET", "/slow/first.epub", () => new Promise((resolve) => (release = () => resolve({ status: 200, body: new Uint8Array([1, 1, 1]) }))));
    service.replyOnce("/voice/book-url", { status: 200, json: { ok: true, downloadUrl: `${service.origin}/slow/first.epub`, bookId, title: "Old" } });
    await followRoom("room-s");
    await vi.waitFor(() => expect(service.requests.some((r) => r.path === "/slow/first.epub")).toBe(true));
    const second = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    service.shareBook("room-s", { bytes: EPUB, bookId: second, title: "New", contentKey: "urn:new" });
    const [room] = control.query({ voiceRooms: {} }).voiceRooms;
    control.put("voiceRooms", { id: room.id, sharedBookId: second, sharedBookContentKey: "urn:new", sharedBookTitle: "New" });
    await vi.waitFor(() => expect(store.get(atoms.sessionBookMetadataAtom)?.title).toBe("New"));
    release();
    await settle();
    await settle();
    expect(store.get(atoms.sessionBookMetadataAtom)?.title).toBe("New");
    expect(new Uint8Array(store.get(atoms.sessionBookDataAtom)!)).toEqual(EPUB);
  });

  it("a download address that is neither https nor loopback is not fetched", async () => {
    await control.signIn("me@example.com");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    service.replyOnce("/voice/book-url", { status: 200, json: { ok: true, downloadUrl: "http://books.example.net/a.epub" } });
    await followRoom("room-h");
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to download shared book:", expect.objectContaining({ message: expect.stringContaining("not an https address") })));
    expect(store.get(atoms.isSessionBookLoadingAtom)).toBe(false);
    expect(store.get(atoms.sessionBookDataAtom)).toBeNull();
    errors.mockRestore();
  });
});

describe("keeping a shared book after the call", () => {
  const EPUB = Uint8Array.from({ length: 300 }, (_, i) => (i * 13 + 5) & 0xff);
  const COVER = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" });
  const host = {
    viewAtom: atom<unknown>(null),
    locationAtom: atom<{ cfi?: string } | null>(null),
    currentBookIdAtom: atom<string | null>(null),
    loadBookBytes: async () => null,
    parseEpubMetadata: async () => ({ metadata: { title: "Lamp" }, cover: COVER }),
  };

  async function prompt() {
    for (const path of service.files()) await fetch(`${service.origin}/double-files/${path}`, { method: "DELETE" });
    shell.handle("calculate_file_hash", ({ data }: { data: Uint8Array }) => createHash("sha256").update(Uint8Array.from(data)).digest("hex"));
    const me = await control.signIn("me@example.com");
    store.set(atoms.pendingSessionBookAtom, { metadata: { bookId: "b", title: "Lamp: a tale", author: "Ann", contentKey: "urn:lamp", storagePath: "" }, data: EPUB.slice().buffer });
    store.set(atoms.showSessionBookPromptAtom, true);
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    act(() => root.render(<Provider store={store}><VoiceHostProvider host={host}><SessionBookPrompt /></VoiceHostProvider></Provider>));
    unmount = () => act(() => root.unmount());
    const add = [...el.querySelectorAll("button")].find((b) => b.textContent?.includes("Add to Library"))!;
    act(() => add.click());
    return { me, el };
  }

  it("Add to Library writes a complete record of the EPUB and its cover, as an import does", async () => {
    const { me, el } = await prompt();
    await settleUntil(() => el.textContent!.includes("Added to Library"));
    expect(el.textContent).toContain('"Lamp: a tale" has been added to your library.');
    const [book] = control.query({ books: { cover: {}, owner: {} } }).books;
    const folder = `${me.id}/books/${book.id}/`;
    expect(book).toMatchObject({
      userId: me.id,
      key: "urn:lamp",
      title: "Lamp: a tale",
      author: "Ann",
      originalFilename: "Lamp: a tale.epub",
      storagePath: `${folder}Lamp__a_tale.epub`,
      coverImagePath: `${folder}cover.jpg`,
      fileHash: createHash("sha256").update(EPUB.subarray(0, 100)).digest("hex"),
      owner: { id: me.id },
      cover: { path: `${folder}cover.jpg` },
    });
    expect(service.files().sort()).toEqual([`${folder}Lamp__a_tale.epub`, `${folder}cover.jpg`]);
    expect(store.get(atoms.pendingSessionBookAtom)).toBeNull();
  });

  it("a refused record says so and leaves no files behind in storage", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    control.refuseNext("transact", { type: "permission-denied", message: "Permission denied" });
    const { el } = await prompt();
    await settleUntil(() => el.textContent!.includes("Failed to add book to library"));
    expect(control.query({ books: {} }).books).toEqual([]);
    expect(service.files()).toEqual([]);
    expect(control.query({ $files: {} }).$files).toEqual([]);
    expect(store.get(atoms.pendingSessionBookAtom)?.metadata.title).toBe("Lamp: a tale");
    errors.mockRestore();
  });
});
