// Cloud copies of books against the page's database double, with the
// loopback stand-in keeping the stored files and the core's hash command
// answered by a real SHA-256.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../../tools/standin/webService.mjs";
import type { AuthUser } from "../db";

const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
vi.mock("../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokePlugin: shell.invokePlugin }));
vi.mock("../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast, useToast: shell.useToast }));
vi.mock("../../common/errorReporting", async (real) => ({ ...(await real<object>()), reportError: shell.captureException }));
vi.mock("../../common/loadingActivities", async (real) => ({ ...(await real<object>()), activityActions: shell.activityActions }));

const { uploadToCloud, ALREADY_SYNCED, UPLOAD_FAILED } = await import("./uploadToCloud");
const { syncBooksToCloudInternal, resetSyncState, SYNC_COOLDOWN } = await import("./syncBooks");
const { IN_FLIGHT } = await import("./inFlight");
const { db } = await import("../db");
const { pageDouble } = await import("../testing/database/pageDouble");
type LocalLibrarySource = import("./syncBooks").LocalLibrarySource;

const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const bytesOf = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff);
const hashedLengths: number[] = [];

let service: WebServiceStandIn;
let user: AuthUser;
const control = () => pageDouble().control;

beforeAll(async () => {
  service = await startWebService();
});
afterAll(async () => {
  await service.stop();
});
beforeEach(async () => {
  control().reset();
  control().setFileHost(service.origin);
  for (const path of service.files()) await fetch(`${service.origin}/double-files/${path}`, { method: "DELETE" });
  shell.reset();
  shell.handle("calculate_file_hash", ({ data }: { data: Uint8Array }) => {
    hashedLengths.push(data.length);
    return sha256(Uint8Array.from(data));
  });
  hashedLengths.length = 0;
  IN_FLIGHT.clear();
  resetSyncState();
  user = await control().signIn("reader@example.com");
});

const records = () => control().query({ books: { cover: {}, owner: {} } }).books;
const storedTypes = () => Object.fromEntries(service.files().sort().map((p) => [p, service.file(p)!.type]));

function importRequest(overrides: Partial<Parameters<typeof uploadToCloud>[0]> = {}) {
  return {
    user,
    bookId: db.id(),
    uniqueFilename: "2026-01-02-10-00-00_The_Lamp.epub",
    data: bytesOf(300),
    metadata: { title: "The Lamp", author: "Ann Bell" },
    contentKey: "urn:isbn:9780000000001",
    cover: new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" }),
    originalFilename: "The Lamp.epub",
    ...overrides,
  };
}

interface FakeBook {
  filename: string;
  bytes: Uint8Array;
  contentKey: string;
  title?: string;
  author?: string;
  cover?: Blob | null;
  position?: string;
}

/** A library folder in memory, in listing order. */
function library(books: FakeBook[], starterKey = "urn:starter"): LocalLibrarySource & { books: FakeBook[] } {
  return {
    books,
    list: async () => books.map((b) => ({ filename: b.filename, contentKey: b.contentKey })),
    read: async (filename) => books.find((b) => b.filename === filename)?.bytes ?? null,
    parse: async (bytes) => {
      const b = books.find((x) => x.bytes === bytes)!;
      return { contentKey: b.contentKey, title: b.title, author: b.author, cover: b.cover ?? null };
    },
    savedPosition: async (filename) => books.find((b) => b.filename === filename)?.position ?? null,
    isStarterBook: (key) => key === starterKey,
  };
}

const book = (n: number, extra: Partial<FakeBook> = {}): FakeBook => ({
  filename: `2026-01-0${n}-10-00-00_book${n}.epub`,
  bytes: bytesOf(120, n),
  contentKey: `urn:book:${n}`,
  title: `Book ${n}`,
  ...extra,
});

describe("the import's upload", () => {
  it("stores the EPUB and cover at the record's paths with their content types and writes every field", async () => {
    const req = importRequest();
    const before = Date.now();
    expect(await uploadToCloud(req)).toBe(true);

    const folder = `${user.id}/books/${req.bookId}/`;
    expect(storedTypes()).toEqual({ [`${folder}2026-01-02-10-00-00_The_Lamp.epub`]: "application/epub+zip", [`${folder}cover.jpg`]: "image/jpeg" });
    expect(new Uint8Array(service.file(`${folder}2026-01-02-10-00-00_The_Lamp.epub`)!.bytes)).toEqual(req.data as Uint8Array);
    const [record] = records();
    expect(record).toMatchObject({
      id: req.bookId,
      userId: user.id,
      key: req.contentKey,
      title: "The Lamp",
      author: "Ann Bell",
      originalFilename: "The Lamp.epub",
      storagePath: `${folder}2026-01-02-10-00-00_The_Lamp.epub`,
      coverImagePath: `${folder}cover.jpg`,
      fileHash: sha256((req.data as Uint8Array).subarray(0, 100)),
      owner: { id: user.id },
      cover: { path: `${folder}cover.jpg` },
    });
    expect(record.uploadedAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    expect(Date.parse(String(record.uploadedAt))).toBeGreaterThanOrEqual(before - 1);
    expect(record).not.toHaveProperty("location");
    expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([["Book synced to cloud: The Lamp", "success"]]);
  });

  it("falls back to the imported file's name without a title, and leaves cover fields out without a cover", async () => {
    const req = importRequest({ metadata: { title: "", author: null }, cover: null });
    expect(await uploadToCloud(req)).toBe(true);
    const [record] = records();
    expect(record).toMatchObject({ title: "The Lamp.epub" });
    for (const absent of ["coverImagePath", "author"]) expect(record).not.toHaveProperty(absent);
    expect(record.cover ?? null).toBeNull();
    expect(service.files()).toEqual([`${user.id}/books/${req.bookId}/2026-01-02-10-00-00_The_Lamp.epub`]);
  });

  it.each([
    ["a 50-byte book is hashed whole", 50, 50],
    ["a 300-byte book by its first 100 bytes", 300, 100],
  ])("%s", async (_name, size, hashed) => {
    const data = bytesOf(size, 3);
    expect(await uploadToCloud(importRequest({ data }))).toBe(true);
    expect(hashedLengths).toEqual([hashed]);
    expect(records()[0].fileHash).toBe(sha256(data.subarray(0, 100)));
  });

  it("a record with a storage path counts as synced; one without is uploaded over", async () => {
    control().put("books", { userId: user.id, key: "urn:isbn:9780000000001", title: "T", fileHash: "h", originalFilename: "o", storagePath: `${user.id}/books/x/o.epub`, uploadedAt: "2026-01-01T00:00:00.000Z" });
    expect(await uploadToCloud(importRequest())).toBe(true);
    expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([[ALREADY_SYNCED, "info"]]);
    expect(service.files()).toEqual([]);

    control().reset();
    const again = await control().signIn("reader@example.com");
    control().put("books", { userId: again.id, key: "urn:isbn:9780000000001", title: "T", fileHash: "h", originalFilename: "o", uploadedAt: "2026-01-01T00:00:00.000Z" });
    user = again;
    expect(await uploadToCloud(importRequest())).toBe(true);
    expect(service.files()).toHaveLength(2);
  });

  it("the same book imported twice at once: the second returns false at once, without a message", async () => {
    control().hold("uploadFile", true);
    const first = uploadToCloud(importRequest());
    await vi.waitFor(() => expect(IN_FLIGHT.size).toBe(1));
    expect(await uploadToCloud(importRequest())).toBe(false);
    expect(shell.toasts).toEqual([]);
    control().hold("uploadFile", false);
    expect(await first).toBe(true);
    expect(records()).toHaveLength(1);
    expect(IN_FLIGHT.size).toBe(0);
  });

  it("a refused record write reports once, deletes the files it stored and returns false", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    control().refuseNext("transact", { type: "permission-denied", message: "No" });
    expect(await uploadToCloud(importRequest())).toBe(false);
    expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([[UPLOAD_FAILED, "error"]]);
    expect(shell.errors).toHaveLength(1);
    expect(service.files()).toEqual([]);
    expect(control().files()).toEqual([]);
    expect(records()).toEqual([]);
    expect(errors).toHaveBeenCalledWith("Failed to upload book:", expect.anything());
    errors.mockRestore();
  });

  it("the activity reads Importing book / Syncing to cloud while it uploads", async () => {
    const activity = shell.activityActions().startActivity({ title: "Importing book", detail: "Saving book" });
    await uploadToCloud(importRequest({ activityId: activity }));
    expect(shell.activities.get(activity)).toMatchObject({ title: "Importing book", detail: "Syncing to cloud" });
  });
});

describe("the library sync", () => {
  it("uploads each missing book without a content type and with its stored position", async () => {
    const lib = library([
      book(1, { position: "epubcfi(/6/4!/4/2/1:0)", cover: new Blob([new Uint8Array([1, 2])]) }),
      book(2, { position: "0", author: "Ann" }),
      book(3),
    ]);
    await syncBooksToCloudInternal(user, lib);

    const byName = Object.fromEntries(records().map((r) => [r.originalFilename, r]));
    expect(Object.keys(byName).sort()).toEqual(lib.books.map((b) => b.filename).sort());
    const first = byName[lib.books[0].filename];
    const folder = `${user.id}/books/${first.id}/`;
    expect(first).toMatchObject({ title: "Book 1", key: "urn:book:1", storagePath: `${folder}${lib.books[0].filename}`, coverImagePath: `${folder}cover.jpg`, location: "epubcfi(/6/4!/4/2/1:0)", fileHash: sha256(lib.books[0].bytes.subarray(0, 100)) });
    expect(service.file(`${folder}${lib.books[0].filename}`)!.type).toBe("application/octet-stream");
    expect(service.file(`${folder}cover.jpg`)!.type).toBe("image/jpeg");
    // A newly imported book's unread mark goes up as it stands.
    expect(byName[lib.books[1].filename]).toMatchObject({ location: "0", author: "Ann" });
    expect(byName[lib.books[2].filename]).not.toHaveProperty("location");
    expect(byName[lib.books[2].filename]).not.toHaveProperty("coverImagePath");
    expect(shell.toasts).toEqual([]);
  });

  it("skips a book with any record of its content key, even one without a storage path", async () => {
    control().put("books", { userId: user.id, key: "urn:book:1", title: "T", fileHash: "h", originalFilename: "o", uploadedAt: "2026-01-01T00:00:00.000Z" });
    await syncBooksToCloudInternal(user, library([book(1), book(2)]));
    expect(records().map((r) => r.key).sort()).toEqual(["urn:book:1", "urn:book:2"]);
    expect(service.files()).toHaveLength(1);
  });

  it("leaves the starter book until it has a saved position; the next run after that uploads it", async () => {
    const starter = book(1, { contentKey: "urn:starter" });
    const lib = library([starter]);
    let now = 1_000_000;
    await syncBooksToCloudInternal(user, lib, () => now);
    expect(records()).toEqual([]);
    starter.position = "epubcfi(/6/2!/4/1:0)";
    now += SYNC_COOLDOWN;
    await syncBooksToCloudInternal(user, lib, () => now);
    expect(records().map((r) => r.key)).toEqual(["urn:starter"]);
  });

  it("starts at most once per cooldown counted from the previous start, and one run at a time", async () => {
    const lib = library([book(1)]);
    let now = 5_000_000;
    control().hold("uploadFile", true);
    const running = syncBooksToCloudInternal(user, lib, () => now);
    now += SYNC_COOLDOWN + 1;
    lib.books.push(book(2));
    await syncBooksToCloudInternal(user, lib, () => now); // dropped: a run is going on
    control().hold("uploadFile", false);
    await running;
    expect(records().map((r) => r.key)).toEqual(["urn:book:1"]);

    const started = now;
    await syncBooksToCloudInternal(user, lib, () => now);
    expect(records()).toHaveLength(2);
    lib.books.push(book(3));
    now = started + SYNC_COOLDOWN - 1; // finished long ago, but started too recently
    await syncBooksToCloudInternal(user, lib, () => now);
    expect(records()).toHaveLength(2);
    now = started + SYNC_COOLDOWN;
    await syncBooksToCloudInternal(user, lib, () => now);
    expect(records()).toHaveLength(3);
  });

  it("one book's failure is logged and the run goes on with the next", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const lib = library([book(1), book(2)]);
    lib.parse = async (bytes) => {
      if (bytes === lib.books[0].bytes) throw new Error("not an EPUB");
      return { contentKey: "urn:book:2", title: "Book 2", cover: null };
    };
    await syncBooksToCloudInternal(user, lib);
    expect(records().map((r) => r.key)).toEqual(["urn:book:2"]);
    expect(errors).toHaveBeenCalledWith("Failed to sync book:", expect.objectContaining({ message: "not an EPUB" }));
    errors.mockRestore();
  });
});

describe("mended faults", () => {
  it("a titleless book goes up under its library file name once, not again at every start", async () => {
    const lib = library([book(1, { title: undefined })]);
    let now = 9_000_000;
    await syncBooksToCloudInternal(user, lib, () => now);
    now += SYNC_COOLDOWN;
    await syncBooksToCloudInternal(user, lib, () => now);
    expect(records().map((r) => r.title)).toEqual([lib.books[0].filename]);
    expect(service.files()).toHaveLength(1);
  });

  it("a sync attempt whose record is refused leaves no files behind", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    control().refuseNext("transact", { type: "permission-denied", message: "No" });
    await syncBooksToCloudInternal(user, library([book(1, { cover: new Blob([new Uint8Array([7])]) })]));
    expect(service.files()).toEqual([]);
    expect(control().files()).toEqual([]);
    errors.mockRestore();
  });

  it("the import's upload and the sync share one guard: a new book is uploaded once", async () => {
    const fresh = book(1);
    control().hold("uploadFile", true);
    const imported = uploadToCloud(importRequest({ data: fresh.bytes, contentKey: fresh.contentKey, uniqueFilename: fresh.filename, cover: null }));
    await vi.waitFor(() => expect(IN_FLIGHT.size).toBe(1));
    const sync = syncBooksToCloudInternal(user, library([fresh]));
    await sync;
    control().hold("uploadFile", false);
    expect(await imported).toBe(true);
    expect(records()).toHaveLength(1);
    expect(service.files()).toHaveLength(1);

    // And the other way round: while the sync uploads, the import's upload steps aside.
    control().reset();
    control().setFileHost(service.origin);
    for (const path of service.files()) await fetch(`${service.origin}/double-files/${path}`, { method: "DELETE" });
    user = await control().signIn("reader@example.com");
    resetSyncState();
    control().hold("uploadFile", true);
    const syncing = syncBooksToCloudInternal(user, library([fresh]));
    await vi.waitFor(() => expect(IN_FLIGHT.size).toBe(1));
    expect(await uploadToCloud(importRequest({ data: fresh.bytes, contentKey: fresh.contentKey, uniqueFilename: fresh.filename, cover: null }))).toBe(false);
    control().hold("uploadFile", false);
    await syncing;
    expect(records()).toHaveLength(1);
  });
});
