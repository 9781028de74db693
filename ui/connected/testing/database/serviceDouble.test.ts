import { afterEach, describe, expect, it, vi } from "vitest";
import type { DbBackend, QueryResult } from "../../database/backend";
import { lookup, tx as untypedTx, type Step } from "../../database/steps";
import { malformedSteps, wellFormedSteps } from "./stepCases";
import { createServiceDouble, OFFLINE_QUERY_ONCE, QUERY_ONCE_TIMEOUT_MS, type FileHost } from "./serviceDouble";

const tx = untypedTx as Record<string, Record<string, any>>;
const uuid = () => crypto.randomUUID();

function memoryFiles(): FileHost & { bytes: Map<string, Blob> } {
  const bytes = new Map<string, Blob>();
  return {
    bytes,
    async put(path, file) {
      bytes.set(path, file);
      return `http://127.0.0.1:9/double-files/${path}`;
    },
    async remove(path) {
      bytes.delete(path);
    },
  };
}

function makeDouble(options: Partial<Parameters<typeof createServiceDouble>[0]> = {}) {
  return createServiceDouble({ appId: "00000000-0000-4000-8000-000000000001", apiUri: "http://127.0.0.1:9", fileHost: memoryFiles(), ...options });
}

/** Lets every queued answer of the double arrive. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

function live(backend: DbBackend, query: Record<string, unknown>) {
  const results: QueryResult[] = [];
  const stop = backend.subscribeQuery(query, (r) => results.push(r));
  return { results, latest: () => results.at(-1), stop };
}

function book(userId: string, extra: Record<string, unknown> = {}) {
  const id = uuid();
  return {
    id,
    step: tx.books[id].update({ userId, title: "Book", key: "key", fileHash: "h", originalFilename: "b.epub", storagePath: `${userId}/books/${id}/b.epub`, uploadedAt: "2026-01-02T03:04:05.000Z", ...extra }) as Step,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("service double: writes", () => {
  it("resolves synced once the service takes a change, enqueued at once while unreachable, and replays in order", async () => {
    const { backend, control } = makeDouble();
    const user = await control.signIn("reader@example.com");
    const books = live(backend, { books: {} });
    const first = book(user.id);
    await expect(backend.transact([first.step])).resolves.toEqual({ status: "synced" });

    control.setConnection("unreachable");
    const second = book(user.id, { title: "Second" });
    await expect(backend.transact([second.step])).resolves.toEqual({ status: "enqueued" });
    await expect(backend.transact([tx.books[second.id].update({ location: "cfi-2" })])).resolves.toEqual({ status: "enqueued" });
    await settle();
    // The client shows its change at once; the service has not seen it.
    expect(books.latest()?.data?.books.map((b) => b.title)).toEqual(["Book", "Second"]);
    expect(control.query({ books: {} }).books).toHaveLength(1);
    expect(control.pendingCount()).toBe(2);

    control.setConnection("open");
    await settle();
    expect(control.pendingCount()).toBe(0);
    expect(control.query({ books: { $: { where: { id: second.id } } } }).books[0]).toMatchObject({ title: "Second", location: "cfi-2" });
  });

  it("rolls a refused write back and rejects it; a refused replay is dropped", async () => {
    const { backend, control } = makeDouble();
    const user = await control.signIn("reader@example.com");
    const books = live(backend, { books: {} });
    control.refuseNext("transact", { type: "permission-denied", message: "nope" });
    await expect(backend.transact([book(user.id).step])).rejects.toThrow("nope");
    await settle();
    expect(books.latest()?.data?.books).toEqual([]);

    // Another user's book is refused by the rules, also when sent later.
    control.setConnection("offline");
    await expect(backend.transact([book(uuid()).step])).resolves.toEqual({ status: "enqueued" });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    control.setConnection("open");
    await settle();
    expect(error).toHaveBeenCalledWith("Mutation failed", expect.objectContaining({ message: expect.stringContaining("books") }));
    expect(control.query({ books: {} }).books).toEqual([]);
    expect(books.latest()?.data?.books).toEqual([]);
  });

  it("refuses a second record with a unique value, and a look-up updates the one record", async () => {
    const { backend, control } = makeDouble();
    const user = await control.signIn("reader@example.com");
    const account = () => tx.accounts[uuid()].update({ userId: user.id, createdAt: Date.now(), updatedAt: Date.now() }).link({ user: user.id });
    await backend.transact([account()]);
    await expect(backend.transact([account()])).rejects.toThrow(/not unique/);
    expect(control.query({ accounts: {} }).accounts).toHaveLength(1);

    control.put("voiceRooms", { roomId: "r1", creatorId: user.id, createdAt: 1, active: true });
    await backend.transact([tx.voiceRooms[lookup("roomId", "r1")].update({ focalCfi: "a" })]);
    await backend.transact([tx.voiceRooms[lookup("roomId", "r1")].update({ sharedBookTitle: "T" })]);
    expect(control.query({ voiceRooms: {} }).voiceRooms).toEqual([expect.objectContaining({ roomId: "r1", focalCfi: "a", sharedBookTitle: "T", creatorId: user.id })]);
  });

  it("leaves a missing record alone with upsert false and clears an attribute given null", async () => {
    const { backend, control } = makeDouble();
    const user = await control.signIn("reader@example.com");
    await backend.transact([tx.books[uuid()].update({ location: "x" }, { upsert: false })]);
    expect(control.query({ books: {} }).books).toEqual([]);
    const b = book(user.id, { author: "A" });
    await backend.transact([b.step]);
    await backend.transact([tx.books[b.id].update({ author: null, location: undefined })]);
    expect(control.query({ books: {} }).books[0]).not.toHaveProperty("author");
    expect(control.query({ books: {} }).books[0]).not.toHaveProperty("location");
  });

  it.each(malformedSteps())("rejects %s at once, even while the service cannot be reached", async (_name, steps) => {
    const { backend, control } = makeDouble({ connection: "unreachable" });
    await expect(backend.transact(steps as unknown as Step[])).rejects.toThrow();
    expect(control.pendingCount()).toBe(0);
  });

  it.each(wellFormedSteps("00000000-0000-4000-8000-00000000000a"))("keeps %s while the service cannot be reached", async (_name, steps) => {
    const { backend, control } = makeDouble({ connection: "unreachable" });
    await expect(backend.transact(steps as unknown as Step[])).resolves.toEqual({ status: "enqueued" });
    expect(control.pendingCount()).toBe(1);
  });
});

describe("service double: reading", () => {
  it("answers where, and, $in, limit and newest-first order, and each link by its cardinality", async () => {
    const { backend, control } = makeDouble();
    const user = await control.signIn("reader@example.com");
    const cover = await backend.storage.uploadFile(`${user.id}/books/x/cover.jpg`, new Blob(["jpg"]), { contentType: "image/jpeg" });
    const a = book(user.id, { key: "a" });
    const b = book(user.id, { key: "b" });
    await backend.transact([(a.step as any).link({ owner: user.id, cover: cover.data.id }) as Step, b.step]);
    control.put("bookArtifacts", { id: uuid(), bookId: a.id, content: "first", timestamp: 1, type: "code", userId: user.id }, { book: a.id });
    control.put("bookArtifacts", { id: uuid(), bookId: a.id, content: "second", timestamp: 2, type: "image", userId: user.id }, { book: a.id });

    const once = (q: Record<string, unknown>) => backend.queryOnce(q).then((r) => r.data);
    expect((await once({ books: { $: { where: { and: [{ userId: user.id }, { key: "b" }] }, limit: 1 } } })).books.map((r) => r.id)).toEqual([b.id]);
    expect((await once({ books: { $: { where: { key: { $in: ["a", "z"] } } } } })).books.map((r) => r.id)).toEqual([a.id]);
    expect((await once({ books: { $: { limit: 1 } } })).books.map((r) => r.id)).toEqual([a.id]);

    const withLinks = (await once({ books: { $: { where: { id: a.id } }, cover: {}, artifacts: { $: { order: { serverCreatedAt: "desc" } } } } })).books[0];
    expect(withLinks.cover).toMatchObject({ id: cover.data.id, path: `${user.id}/books/x/cover.jpg` });
    expect((withLinks.artifacts as { content: string }[]).map((x) => x.content)).toEqual(["second", "first"]);
    expect((await once({ books: { $: { where: { id: b.id } }, cover: {} } })).books[0].cover).toBeUndefined();
  });

  it("checks queries against the schema", async () => {
    const { backend } = makeDouble();
    await expect(backend.queryOnce({ shelves: {} })).rejects.toThrow(/shelves/);
    await expect(backend.queryOnce({ books: { $: { where: { colour: "red" } } } })).rejects.toThrow(/colour/);
    await expect(backend.queryOnce({ books: { publisher: {} } })).rejects.toThrow(/publisher/);
  });

  it("shows a user only their own books, and a signed-out client none", async () => {
    const { backend, control } = makeDouble();
    const other = uuid();
    control.put("books", { userId: other, title: "Theirs", key: "k", fileHash: "h", originalFilename: "o", storagePath: `${other}/books/1/o`, uploadedAt: 1 });
    expect((await backend.queryOnce({ books: {} })).data.books).toEqual([]);
    expect((await backend.queryOnce({ books: { $: { where: { userId: "" } } } })).data.books).toEqual([]);
    await control.signIn("reader@example.com");
    expect((await backend.queryOnce({ books: {} })).data.books).toEqual([]);
  });

  it("follows changes in live queries and answers them from the cache while the service is away", async () => {
    const { backend, control } = makeDouble();
    const user = await control.signIn("reader@example.com");
    const days = live(backend, { readingDays: { $: { where: { userId: user.id } } } });
    await settle();
    expect(days.latest()?.data?.readingDays).toEqual([]);
    control.put("readingDays", { userId: user.id, deviceId: "d", contentKey: "k", title: "T", author: "A", date: "2026-01-01", readingSeconds: 5, listeningSeconds: 0 });
    await settle();
    expect(days.latest()?.data?.readingDays).toHaveLength(1);

    control.setConnection("unreachable");
    control.put("readingDays", { userId: user.id, deviceId: "d", contentKey: "k", title: "T", author: "A", date: "2026-01-02", readingSeconds: 5, listeningSeconds: 0 });
    const fresh = live(backend, { books: {} });
    await settle();
    expect(days.latest()?.data?.readingDays).toHaveLength(1);
    expect(fresh.results).toEqual([]);
    control.setConnection("open");
    await settle();
    expect(days.latest()?.data?.readingDays).toHaveLength(2);
    expect(fresh.latest()?.data?.books).toEqual([]);
  });

  it("rejects queryOnce at once offline, and after 30 s without an answer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { backend, control } = makeDouble({ connection: "offline" });
    await expect(backend.queryOnce({ books: {} })).rejects.toThrow(OFFLINE_QUERY_ONCE);

    control.setConnection("unreachable");
    const late = backend.queryOnce({ books: {} });
    const outcome = late.then(() => "answered", (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(QUERY_ONCE_TIMEOUT_MS - 1);
    const answeredInTime = backend.queryOnce({ books: {} });
    control.setConnection("open");
    await expect(answeredInTime).resolves.toEqual({ data: { books: [] } });
    control.setConnection("unreachable");
    const timedOut = backend.queryOnce({ books: {} }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(QUERY_ONCE_TIMEOUT_MS);
    expect(await timedOut).toBe("Query timed out");
    expect(await outcome).toBe("answered");
  });
});

describe("service double: sign-in", () => {
  it("signs in with the e-mailed code once; a wrong code is refused with a body, no reply has none", async () => {
    const { backend, control } = makeDouble();
    const auth: unknown[] = [];
    backend.subscribeAuth((a) => auth.push(a.user?.email ?? null));
    await backend.auth.sendMagicCode({ email: "Reader@Example.com" });
    const code = control.magicCode("reader@example.com")!;
    expect(code).toMatch(/^\d{6}$/);
    await expect(backend.auth.signInWithMagicCode({ email: "reader@example.com", code: "000000" })).rejects.toMatchObject({ body: { type: "record-not-found" } });
    const reply = await backend.auth.signInWithMagicCode({ email: "reader@example.com", code });
    expect(reply).toMatchObject({ created: true, user: { email: "reader@example.com", id: expect.any(String), refresh_token: expect.any(String) } });
    await expect(backend.auth.signInWithMagicCode({ email: "reader@example.com", code })).rejects.toMatchObject({ body: { type: "record-not-found" } });
    await settle();
    expect(auth).toEqual([null, "reader@example.com"]);
    expect(await backend.getAuth()).toEqual(reply.user);

    control.setConnection("unreachable");
    const failure = await backend.auth.sendMagicCode({ email: "reader@example.com" }).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toHaveProperty("body");
  });

  it("exchanges an OAuth code only with the verifier whose SHA-256 is the challenge", async () => {
    const { backend, control } = makeDouble();
    const verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    const start = await backend.auth.createAuthorizationURL({ clientName: "google-web", redirectURL: "pelio://oauth" });
    const redirect = control.authorize(`${start}&code_challenge=${challenge}&code_challenge_method=S256`, "g@example.com");
    const code = new URL(redirect).searchParams.get("code")!;
    expect(redirect.startsWith("pelio://oauth?code=")).toBe(true);

    await expect(backend.auth.exchangeOAuthCode({ code, codeVerifier: "wrong-verifier" })).rejects.toMatchObject({ body: { type: "param-malformed" } });
    await expect(backend.auth.exchangeOAuthCode({ code })).rejects.toMatchObject({ body: { type: "param-malformed" } });
    await expect(backend.auth.exchangeOAuthCode({ code, codeVerifier: verifier })).resolves.toMatchObject({ created: true, user: { email: "g@example.com" } });
    await expect(backend.auth.exchangeOAuthCode({ code, codeVerifier: verifier })).rejects.toMatchObject({ body: { type: "record-not-found" } });

    // Without PKCE the code alone signs in.
    const plain = new URL(control.authorize(start, "g@example.com")).searchParams.get("code")!;
    await expect(backend.auth.exchangeOAuthCode({ code: plain })).resolves.toMatchObject({ created: false });
    expect(() => control.authorize(start.replace("google-web", "other"), "g@example.com")).toThrow();
  });

  it("keeps files under the user's own path only, and removes the record with the file", async () => {
    const files = memoryFiles();
    const { backend, control } = makeDouble({ fileHost: files });
    await expect(backend.storage.uploadFile("x/cover.jpg", new Blob(["x"]))).rejects.toMatchObject({ body: { type: "permission-denied" } });
    const user = await control.signIn("reader@example.com");
    await expect(backend.storage.uploadFile(`${uuid()}/books/1/b.epub`, new Blob(["x"]))).rejects.toMatchObject({ body: { type: "permission-denied" } });
    const path = `${user.id}/books/1/b.epub`;
    const { data } = await backend.storage.uploadFile(path, new Blob(["epub"]), { contentType: "application/epub+zip" });
    const listed = (await backend.queryOnce({ $files: { $: { where: { path }, limit: 1 } } })).data.$files;
    expect(listed).toEqual([{ id: data.id, path, url: expect.stringContaining("/double-files/") }]);
    expect(files.bytes.has(path)).toBe(true);
    await backend.storage.delete(path);
    expect(control.files()).toEqual([]);
    expect(files.bytes.has(path)).toBe(false);
  });

  it("holds a call until released, and keeps its state across a reload when given storage", async () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) };
    const first = makeDouble({ storage });
    await first.backend.auth.sendMagicCode({ email: "r@example.com" });
    first.control.hold("signInWithMagicCode", true);
    let done = false;
    const signIn = first.backend.auth.signInWithMagicCode({ email: "r@example.com", code: first.control.magicCode("r@example.com")! }).then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    first.control.hold("signInWithMagicCode", false);
    await signIn;
    first.control.setConnection("offline");
    const user = (await first.backend.getAuth())!;
    await first.backend.transact([book(user.id).step]);

    const second = makeDouble({ storage, connection: "offline" });
    expect(await second.backend.getAuth()).toEqual(user);
    expect(second.control.pendingCount()).toBe(1);
    second.control.setConnection("open");
    await settle();
    expect(second.control.query({ books: {} }).books).toHaveLength(1);
  });
});
