// @vitest-environment jsdom
// The controller over the page's database client, whose back-end in unit
// tests is the in-memory double of the service.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReadingHistoryState } from "../historyController";
import type { HistoryEntry } from "../historyRecord";
import type { HistoryStore } from "../historyStore";
import { FakeHistoryFile } from "./fakeHistoryFile";
import { historyEntry, historyRecord } from "./records";

let store: HistoryStore;
vi.mock("../historyStore", async (original) => ({
  ...(await original<typeof import("../historyStore")>()),
  historyStore: new Proxy({}, { get: (_, key) => store[key as keyof HistoryStore] }),
}));

const { createHistoryStore } = await import("../historyStore");
const { useReadingHistoryController, HISTORY_SYNC_MS } = await import("../historyController");
const { db } = await import("../../db");
const { pageDouble } = await import("../../testing/database/pageDouble");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const control = pageDouble().control;
let state: ReadingHistoryState;
let root: Root | null = null;

function Probe() {
  state = useReadingHistoryController();
  return null;
}

async function settle(what: string, check: () => boolean): Promise<void> {
  for (let i = 0; i < 400; i++) {
    if (check()) return;
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function mount(entries: HistoryEntry[], dirty: Record<string, number> = {}, mergeChoices: Record<string, boolean> = {}) {
  store = createHistoryStore(new FakeHistoryFile(historyRecord({ entries, dirty, mergeChoices })).open);
  root = createRoot(document.createElement("div"));
  await act(async () => root!.render(<Probe />));
  await settle("the controller to load", () => !state.loading);
}

const nextPass = () => act(async () => vi.advanceTimersByTime(HISTORY_SYNC_MS));
const uploaded = () =>
  Object.fromEntries((control.query({ readingDays: {} }).readingDays ?? []).map((r) => [r.id, [r.userId, r.readingSeconds, r.listeningSeconds]]));
const uuid = () => crypto.randomUUID();

// The client loads its back-end after the first frame, which jsdom times
// with setInterval: load it before the controller's interval is faked.
beforeAll(() => db.getAuth());
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  control.reset();
  control.setConnection("open");
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  vi.useRealTimers();
});

describe("the history controller", () => {
  it("offline stops its pass at the first queued entry and keeps the counters; online, the next pass uploads and clears them", async () => {
    const user = await control.signIn("reader@example.com");
    const other = control.put("readingDays", {
      id: uuid(), userId: user.id, deviceId: "phone", contentKey: "book", title: "", author: "", date: "2026-05-05", readingSeconds: 50, listeningSeconds: 0,
    });
    await mount([]);
    await settle("the server's records", () => state.entries.length === 1);

    control.setConnection("offline");
    const day = (d: number, h = 9) => new Date(2026, 4, d, h).getTime();
    await act(async () => {
      await store.record({ contentKey: "book", userId: user.id }, day(6), day(6) + 120_000, "reading");
      await store.record({ contentKey: "book", userId: user.id }, day(7), day(7) + 30_000, "listening");
    });
    await settle("an upload to be queued", () => control.pendingCount() === 1);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    const [a, b] = store.snapshot()!.entries.map((e) => e.id);
    expect(control.pendingCount()).toBe(1);
    expect(store.snapshot()!.dirty).toEqual({ [a]: 1, [b]: 1 });
    expect([state.error, state.entries.length]).toEqual([false, 3]);

    control.setConnection("open");
    await nextPass();
    await settle("the counters to clear", () => Object.keys(store.snapshot()!.dirty).length === 0);
    expect(uploaded()).toEqual({ [a]: [user.id, 120, 0], [b]: [user.id, 0, 30], [other]: [user.id, 50, 0] });
    expect(state.error).toBe(false);
  });

  it("leaves a change made during an upload for the next pass", async () => {
    const user = await control.signIn("reader@example.com");
    const a = uuid();
    control.hold("transact", true);
    await mount([historyEntry({ id: a, userId: user.id, date: "2026-05-06", readingSeconds: 10 })], { [a]: 1 });
    await settle("the upload to start", () => control.pendingCount() === 1);
    await act(() => store.record({ contentKey: "book", userId: user.id }, new Date(2026, 4, 6, 9).getTime(), new Date(2026, 4, 6, 9, 0, 5).getTime(), "reading"));
    // Let the first upload through and hold the next one.
    control.hold("transact", false);
    control.hold("transact", true);
    await settle("the first upload", () => uploaded()[a]?.[1] === 10);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(store.snapshot()!.dirty).toEqual({ [a]: 2 });
    control.hold("transact", false);
    await settle("the newer totals", () => uploaded()[a]?.[1] === 15 && !store.snapshot()!.dirty[a]);
  });

  it("a sign-out during a pass leaves the new state's flags alone; the entries go up at the next sign-in", async () => {
    const user = await control.signIn("reader@example.com");
    const [a, b] = [uuid(), uuid()];
    control.hold("transact", true);
    await mount([historyEntry({ id: a, userId: user.id, readingSeconds: 1 }), historyEntry({ id: b, userId: user.id, date: "2026-05-07", readingSeconds: 2 })], { [a]: 1, [b]: 1 });
    await settle("the first upload to start", () => control.pendingCount() === 1);
    await act(() => db.auth.signOut());
    await settle("the sign-out", () => state.entries.length === 0);
    // Sent without a user, the service refuses the write.
    control.hold("transact", false);
    await settle("the refused upload", () => control.pendingCount() === 0);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect([uploaded(), store.snapshot()!.dirty, state.error]).toEqual([{}, { [a]: 1, [b]: 1 }, false]);

    await act(() => control.signIn("reader@example.com"));
    await settle("the rest", () => Object.keys(store.snapshot()!.dirty).length === 0);
    expect(Object.keys(uploaded()).sort()).toEqual([a, b].sort());
  });

  it("reports a refused upload, keeps the entry changed, and clears the error after the next pass", async () => {
    const user = await control.signIn("reader@example.com");
    const a = uuid();
    control.refuseNext("transact", { type: "permission-denied", message: "Permission denied" });
    await mount([historyEntry({ id: a, userId: user.id, readingSeconds: 5 })], { [a]: 1 });
    await settle("the error", () => state.error);
    expect(store.snapshot()!.dirty).toEqual({ [a]: 1 });
    await nextPass();
    await settle("the next pass", () => !state.error && !store.snapshot()!.dirty[a]);
  });

  it.each([
    [true, [["mine", 400]], []],
    [false, [["mine", 100]], [["out", 300]]],
  ] as const)("asks once about signed-out history; the answer %s settles it for that user", async (choice, own, signedOut) => {
    const user = await control.signIn("reader@example.com");
    const out = historyEntry({ id: uuid(), readingSeconds: 300, title: "out" });
    const mine = historyEntry({ id: uuid(), userId: user.id, readingSeconds: 100, title: "mine" });
    await mount([out, mine], { [out.id]: 1 }, { "someone-else": true });
    expect(state.needsMerge).toBe(true);

    await act(async () => state.chooseMerge(choice));
    await settle("the answer", () => !state.needsMerge);
    const snapshot = store.snapshot()!;
    expect(snapshot.mergeChoices).toEqual({ "someone-else": true, [user.id]: choice });
    expect(state.entries.map((e) => [e.title, e.readingSeconds])).toEqual(own);
    expect(snapshot.entries.filter((e) => e.userId === "").map((e) => [e.title, e.readingSeconds])).toEqual(signedOut);
    if (choice) await settle("the adopted total to go up", () => uploaded()[mine.id]?.[1] === 400);

    // New signed-out time later does not ask this user again.
    await act(() => db.auth.signOut());
    await act(() => store.record({ contentKey: "new" }, Date.now() - 5000, Date.now(), "reading"));
    await act(() => control.signIn("reader@example.com"));
    await settle("the sign-in", () => state.entries.length > 0 && !state.loading);
    expect(state.needsMerge).toBe(false);
    // Another account is asked on its own.
    await act(() => control.signIn("second@example.com"));
    await settle("the other account", () => state.needsMerge);
  });
});
