// The catalog cache on a fake clock with page fetchers the test answers.
import { describe, expect, it, vi } from "vitest";
import { StoreCatalogCache, type StoreCatalogQuery } from "./catalogCache";
import type { CatalogResponse } from "./validation";

const query = (catalogId = "c", search = ""): StoreCatalogQuery => ({
  extensionId: "src",
  extensionVersion: "1.0.0",
  extensionRevision: "2026-01-01T00:00:00.000Z",
  manifestUrl: "https://books.example/manifest.json",
  catalogId,
  search,
  sort: "newest",
});

const page = (ids: string[], more?: { hasMore?: boolean; nextSkip?: number }): CatalogResponse => ({ books: ids.map((id) => ({ id, title: id.toUpperCase() })), ...more });

/** A page fetcher whose requests wait until the test answers them. */
function pendingPages() {
  const requests: { skip: number; resolve: (r: CatalogResponse) => void; reject: (e: unknown) => void }[] = [];
  const fetchPage = (skip: number) => new Promise<CatalogResponse>((resolve, reject) => requests.push({ skip, resolve, reject }));
  return { requests, fetchPage };
}

function setup() {
  let now = 1_000;
  const cache = new StoreCatalogCache({ now: () => now });
  return { cache, advance: (ms: number) => (now += ms) };
}

describe("the catalog cache", () => {
  it("reuses the first page for 300 000 ms, then refreshes it and drops the later pages", async () => {
    const { cache, advance } = setup();
    const fetchPage = vi.fn(async (skip: number) => (skip === 0 ? page(["a", "b"], { hasMore: true, nextSkip: 2 }) : page(["c"])));
    const handle = cache.connect(query(), fetchPage);
    await handle.ensure();
    await handle.loadMore();
    expect(handle.getSnapshot().books.map((b) => b.id)).toEqual(["a", "b", "c"]);

    advance(299_999);
    await handle.ensure();
    expect(fetchPage).toHaveBeenCalledTimes(2);
    advance(1);
    await handle.ensure();
    expect(fetchPage.mock.calls.map(([skip]) => skip)).toEqual([0, 2, 0]);
    expect(handle.getSnapshot()).toMatchObject({ books: [{ id: "a" }, { id: "b" }], hasMore: true, nextSkip: 2, isRefreshing: false });
  });

  it("keeps 24 queries when nobody uses them, and every query in use", async () => {
    const idle = setup().cache;
    for (let i = 0; i < 25; i++) idle.connect(query(`c${i}`), async () => page([]));
    expect(idle.size).toBe(24);
    // The least recently used went: connecting c0 again makes a new entry.
    const first = idle.connect(query("c0"), async () => page(["x"]));
    expect(first.getSnapshot().isLoading).toBe(true);

    const busy = setup().cache;
    for (let i = 0; i < 25; i++) busy.connect(query(`c${i}`), async () => page([])).subscribe(() => {});
    expect(busy.size).toBe(25);
  });

  it("shares one entry among searches that differ in case and spacing", () => {
    const { cache } = setup();
    cache.connect(query("c", "  Moby   DICK "), async () => page([]));
    cache.connect(query("c", "moby dick"), async () => page([]));
    expect(cache.size).toBe(1);
  });

  it("lets a page that a newer first-page request or a removal made stale change nothing", async () => {
    const { cache, advance } = setup();
    const pages = pendingPages();
    const handle = cache.connect(query(), pages.fetchPage);
    void handle.ensure();
    pages.requests[0].resolve(page(["a"], { hasMore: true }));
    await Promise.resolve();
    await vi.waitFor(() => expect(handle.getSnapshot().books).toHaveLength(1));

    void handle.loadMore(); // skip 1, answered late
    advance(300_000);
    void handle.ensure(); // a refresh: a new generation
    pages.requests[1].resolve(page(["late"]));
    pages.requests[2].resolve(page(["a2"]));
    await vi.waitFor(() => expect(handle.getSnapshot().isRefreshing).toBe(false));
    expect(handle.getSnapshot().books.map((b) => b.id)).toEqual(["a2"]);

    void handle.retry();
    cache.invalidateExtension({ extensionId: "src" });
    const listener = vi.fn();
    handle.subscribe(listener);
    pages.requests[3].resolve(page(["after-removal"]));
    await Promise.resolve();
    expect(handle.getSnapshot()).toMatchObject({ books: [], isLoading: true });
    expect(listener).not.toHaveBeenCalled();
    expect(cache.size).toBe(0);
  });

  it("shows which request failed and repeats exactly that one", async () => {
    const { cache, advance } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const answers: (CatalogResponse | Error)[] = [page(["a", "b", "a"], { hasMore: true }), new Error("offline"), page(["b", "c"], { hasMore: false })];
    const fetchPage = vi.fn(async (_skip: number) => {
      const answer = answers.shift()!;
      if (answer instanceof Error) throw answer;
      return answer;
    });
    const handle = cache.connect(query(), fetchPage);
    await handle.ensure();
    expect(handle.getSnapshot().books.map((b) => b.id)).toEqual(["a", "b"]);
    await handle.loadMore();
    expect(handle.getSnapshot()).toMatchObject({ error: "Failed to load more books", books: [{ id: "a" }, { id: "b" }] });
    await handle.retry();
    // Without nextSkip the next page starts at the number of books shown; repeats are left out.
    expect(fetchPage.mock.calls.map(([skip]) => skip)).toEqual([0, 2, 2]);
    expect(handle.getSnapshot()).toMatchObject({ error: null, hasMore: false, books: [{ id: "a" }, { id: "b" }, { id: "c" }] });

    advance(300_000);
    answers.push(new Error("offline"));
    await handle.ensure();
    expect(handle.getSnapshot()).toMatchObject({ error: null, isRefreshing: false, books: [{ id: "a" }, { id: "b" }, { id: "c" }] });
  });

  it("sends one request per page while it is on its way", async () => {
    const { cache } = setup();
    const pages = pendingPages();
    const a = cache.connect(query(), pages.fetchPage);
    const b = cache.connect(query(), pages.fetchPage);
    void a.ensure();
    void b.ensure();
    void a.retry();
    expect(pages.requests).toHaveLength(1);
  });
});
