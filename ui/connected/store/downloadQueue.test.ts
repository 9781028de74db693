// @vitest-environment jsdom
// The page's download queue against the stand-in's sources, with the file
// plug-ins' double and an upload double that fetches for real.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../../tools/standin/webService.mjs";
import { addBookSources, type BookSourcesFixture, type SourceName } from "../../../tools/standin/bookSources.mjs";
import { createFakeFiles, DIRS } from "../../browser-tests/fakeFiles.mjs";
import type { DownloadProgress } from "../../platform";

const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
vi.mock("../../platform/core", async (real) => ({
  ...(await real<object>()),
  invoke: shell.invoke,
  invokePlugin: (plugin: string, command: string, args?: unknown) => shell.invoke(`plugin:${plugin}|${command}`, args),
}));
vi.mock("../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast }));
vi.mock("../../common/loadingActivities", async (real) => ({ ...(await real<object>()), activityActions: shell.activityActions }));

const { enqueueStoreDownload, resetDownloadQueueForTests, subscribeToAddedBooks, STORE_MAX_BOOK_BYTES } = await import("./downloadQueue");
const { setStoreLibrary } = await import("./libraryAccess");
const { validateManifest } = await import("../bookSources/validation");
type BookPreview = import("../bookSources/validation").BookPreview;
type InstalledExtension = import("../bookSources/builtIns").InstalledExtension;

const FOLDER = `${DIRS[15]}/store-downloads`;
let service: WebServiceStandIn;
let sources: BookSourcesFixture;
let files: ReturnType<typeof createFakeFiles>;
let imports: { filePath: string; size: number; activityId: string }[];
let uploads: { url: string; filePath: string; maxBytes?: number; expectedBytes?: number; sha256?: string }[];
let added: string[];
let progressSeen: { detail: string; progress?: number }[];
let running = 0;
let mostAtOnce = 0;

beforeAll(async () => {
  service = await startWebService();
  sources = addBookSources(service);
  subscribeToAddedBooks((key) => added.push(key));
});
afterAll(() => service.stop());

beforeEach(() => {
  shell.reset();
  resetDownloadQueueForTests();
  vi.spyOn(console, "error").mockImplementation(() => {});
  files = createFakeFiles();
  for (const [command, handler] of Object.entries(files.handlers)) shell.handle(command, handler as (args: unknown) => unknown);
  shell.handle("plugin:path|resolve_directory", ({ directory }) => DIRS[directory as keyof typeof DIRS]);
  shell.handle("plugin:path|join", ({ paths }) => (paths as string[]).join("/").replace(/\/+/g, "/"));
  imports = [];
  uploads = [];
  added = [];
  progressSeen = [];
  mostAtOnce = 0;
  // The upload plug-in: GET, progress in two steps, the file written when
  // complete and only when it passes the plug-in's checks.
  shell.handle("plugin:upload|download", async ({ url, filePath, maxBytes, expectedBytes, sha256, onProgress }) => {
    uploads.push({ url, filePath, maxBytes, expectedBytes, sha256 });
    mostAtOnce = Math.max(mostAtOnce, ++running);
    try {
      const reply = await fetch(url);
      if (!reply.ok) throw `Download failed with status ${reply.status}`;
      const bytes = new Uint8Array(await reply.arrayBuffer());
      const limit = Math.min(maxBytes ?? Infinity, expectedBytes ?? Infinity);
      if (bytes.length > limit) throw `Download is larger than ${limit} bytes`;
      if (expectedBytes !== undefined && bytes.length !== expectedBytes) throw `Download has ${bytes.length} bytes, but ${expectedBytes} were expected`;
      if (sha256 !== undefined && sources.sha256(bytes) !== sha256) throw "Download does not match its SHA-256 digest";
      const emit = (received: number) => (onProgress.onmessage as (p: DownloadProgress) => void)({ progress: received, progressTotal: received, total: bytes.length, transferSpeed: 1 });
      emit(Math.floor(bytes.length / 2));
      progressSeen.push({ ...[...shell.activities.values()][0] });
      emit(bytes.length);
      files.write(filePath, bytes);
      return null;
    } finally {
      running--;
    }
  });
  setStoreLibrary({
    getLocalBooks: async () => [],
    subscribeToLocalLibraryChanges: () => () => {},
    importEpubData: async ({ data, filePath, activityId }) => {
      imports.push({ filePath, size: data.length, activityId });
      return { imported: true, bookId: filePath };
    },
  });
});

function extension(name: SourceName): InstalledExtension {
  return { manifestUrl: sources.manifestUrl(name), manifest: validateManifest(sources.sources[name].manifest), installedAt: "2026-01-01T00:00:00.000Z" };
}
const book = (id: string): BookPreview => ({ id, title: sources.books.get(id)!.title });
const idle = () => vi.waitFor(() => expect(shell.activities.size).toBe(0), { timeout: 10_000 });
const messages = () => (console.error as unknown as { mock: { calls: unknown[][] } }).mock.calls.map(([, e]) => (e instanceof Error ? e.message : String(e)));

describe("the Store's download queue", () => {
  it("downloads books added in a row one at a time, in order, and leaves no file behind", async () => {
    const tales = extension("tales");
    const ids = ["a-kettle-song", "the-paper-boat", "under-the-stairs"];
    for (const id of ids) expect(enqueueStoreDownload(tales, book(id))).toBe(true);
    expect(enqueueStoreDownload(tales, book(ids[0]))).toBe(false);

    const [first, second, third] = [...shell.activities.values()];
    expect(first.title).toMatch(/^(Resolving download|Downloading book)$/);
    expect([second, third].map((a) => [a.title, a.detail, a.scope])).toEqual([
      ["Queued download", "The Paper Boat waiting in queue", "store-download"],
      ["Queued download", "Under the Stairs waiting in queue", "store-download"],
    ]);

    await idle();
    expect(mostAtOnce).toBe(1);
    expect(sources.files().slice(-3)).toEqual(ids);
    expect(imports.map((i) => i.filePath)).toEqual(ids.map((id) => `${id}.epub`));
    expect(imports.map((i) => i.size)).toEqual(ids.map((id) => sources.epub(id).length));
    expect(added).toEqual(ids.map((id) => `tales-press:${id}`));
    expect(shell.finishedActivities.map((a) => a.id)).toEqual([first.id, second.id, third.id]);
    expect(files.list(FOLDER)).toEqual([]);
    expect(new Set(uploads.map((u) => u.filePath)).size).toBe(3);
    expect(shell.toasts).toEqual([]);
  });

  it("shows the bytes so far against the total, in the order the plug-in reports them", async () => {
    enqueueStoreDownload(extension("standard-ebooks"), book("the-long-voyage"));
    await idle();
    expect(progressSeen).toEqual([expect.objectContaining({ title: "Downloading book", detail: "The Long Voyage · 1.0 MB / 2.0 MB", progress: 50 })]);
    const bytes = sources.epub("the-long-voyage");
    expect(uploads[0]).toMatchObject({ maxBytes: STORE_MAX_BOOK_BYTES, expectedBytes: bytes.length, sha256: sources.sha256(bytes) });
    expect(imports).toHaveLength(1);
  });

  it("holds a book without an announced size to the Store's limit, and refuses a larger announced one before asking for it", async () => {
    const se = extension("standard-ebooks");
    const path = "/extensions/standard-ebooks/download/book/the-lamp-of-morning.json";
    const reply = await (await fetch(service.origin + path)).json();
    service.replyOnce(path, { json: { downloads: [{ ...reply.downloads[0], sizeBytes: undefined, sha256: undefined }] } });
    enqueueStoreDownload(se, book("the-lamp-of-morning"));
    await idle();
    expect(uploads.map(({ maxBytes, expectedBytes, sha256 }) => ({ maxBytes, expectedBytes, sha256 }))).toEqual([{ maxBytes: STORE_MAX_BOOK_BYTES, expectedBytes: undefined, sha256: undefined }]);
    expect(imports).toHaveLength(1);

    service.replyOnce("/extensions/standard-ebooks/download/book/the-river-of-morning.json", { json: { downloads: [{ ...reply.downloads[0], sizeBytes: 900 * 1024 * 1024 }] } });
    enqueueStoreDownload(se, book("the-river-of-morning"));
    await idle();
    expect(uploads).toHaveLength(1);
    expect(messages()).toContain("The store announced 900.0 MB, more than the 256.0 MB a book from the Store may have");
    expect(shell.toasts.map((t) => t.message)).toEqual(["Failed to download The River of Morning"]);
  });

  it.each([
    ["a digest the file does not have", "the-broken-seal", undefined, "Download does not match its SHA-256 digest"],
    ["a size the file does not have", "the-lamp-of-morning", (r: { downloads: Record<string, unknown>[] }) => ({ downloads: [{ ...r.downloads[0], sizeBytes: 12 }] }), "Download is larger than 12 bytes"],
    ["a reply that is not JSON", "the-lamp-of-morning", () => "<html>", "/download/book/the-lamp-of-morning.json is not a download reply: its answer is not JSON"],
    ["no download option", "the-lamp-of-morning", () => ({ downloads: [] }), "Extension did not provide an EPUB download"],
    ["a file name that names no file", "the-lamp-of-morning", (r: { downloads: Record<string, unknown>[] }) => ({ downloads: [{ ...r.downloads[0], filename: ".." }] }), "names no file"],
    ["an option that is no EPUB", "the-lamp-of-morning", (r: { downloads: Record<string, unknown>[] }) => ({ downloads: [r.downloads[0], { ...r.downloads[0], format: "pdf" }] }), "Only EPUB downloads are supported"],
  ])("fails on %s with the toast, imports nothing and leaves nothing behind", async (_, id, change, message) => {
    const se = extension("standard-ebooks");
    const path = `/extensions/standard-ebooks/download/book/${id}.json`;
    if (change) {
      const reply = await (await fetch(service.origin + path)).json();
      const changed = change(reply);
      service.replyOnce(path, typeof changed === "string" ? { body: changed } : { json: changed });
    }
    enqueueStoreDownload(se, book(id));
    await idle();
    expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([[`Failed to download ${sources.books.get(id)!.title}`, "error"]]);
    expect(messages().some((m) => m.includes(message))).toBe(true);
    expect(imports).toEqual([]);
    expect(added).toEqual([]);
    expect(files.list(FOLDER)).toEqual([]);
  });

  it("refuses a remote source's download from this computer before fetching it", async () => {
    const remote: InstalledExtension = { ...extension("tales"), manifestUrl: "https://tales.example/sources/tales/manifest.json" };
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ downloads: [{ url: `${service.origin}/files/a-kettle-song.epub`, format: "epub", filename: "a.epub" }] }), { status: 200 }));
    try {
      enqueueStoreDownload(remote, book("a-kettle-song"));
      await idle();
    } finally {
      vi.unstubAllGlobals();
    }
    expect(messages()).toContain("Download URL must not point to this computer");
    expect(uploads).toEqual([]);
  });

  it("keeps two books whose names sanitise alike apart", async () => {
    const tales = extension("tales");
    for (const [id, filename] of [["a-kettle-song", "My Book (1).epub"], ["the-paper-boat", "My Book [1].epub"]]) {
      const path = `/sources/tales/download/book/${id}.json`;
      const reply = await (await fetch(service.origin + path)).json();
      service.replyOnce(path, { json: { downloads: [{ ...reply.downloads[0], filename }] } });
    }
    enqueueStoreDownload(tales, book("a-kettle-song"));
    enqueueStoreDownload(tales, book("the-paper-boat"));
    await idle();
    expect(imports.map((i) => i.filePath)).toEqual(["My_Book__1_.epub", "My_Book__1_.epub"]);
    expect(imports.map((i) => i.size)).toEqual([sources.epub("a-kettle-song").length, sources.epub("the-paper-boat").length]);
    const [a, b] = uploads.map((u) => u.filePath);
    expect(a).not.toBe(b);
    expect([a, b].every((p) => p.startsWith(`${FOLDER}/`) && p.endsWith("-My_Book__1_.epub"))).toBe(true);
    expect(files.list(FOLDER)).toEqual([]);
  });

  it("goes on with the next job after a failed import", async () => {
    const tales = extension("tales");
    let first = true;
    setStoreLibrary({
      getLocalBooks: async () => [],
      subscribeToLocalLibraryChanges: () => () => {},
      importEpubData: async ({ filePath }) => {
        if (first) {
          first = false;
          throw new Error("unreadable");
        }
        imports.push({ filePath, size: 0, activityId: "" });
        return { imported: true, bookId: filePath };
      },
    });
    enqueueStoreDownload(tales, book("a-kettle-song"));
    enqueueStoreDownload(tales, book("the-paper-boat"));
    await idle();
    expect(shell.toasts.map((t) => t.message)).toEqual(["Failed to download A Kettle Song"]);
    expect(imports.map((i) => i.filePath)).toEqual(["the-paper-boat.epub"]);
    expect(files.list(FOLDER)).toEqual([]);
  });
});
