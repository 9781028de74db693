import { describe, expect, it, vi } from "vitest";
import type { HistoryRecord } from "../historyRecord";
import { createHistoryStore } from "../historyStore";
import { NewerHistoryError } from "../migrateHistory";
import { FakeHistoryFile } from "./fakeHistoryFile";
import { historyRecord as stored } from "./records";

const T0 = new Date(2026, 4, 6, 10).getTime();
const book = { contentKey: "book", title: "T", author: "A", userId: "" };

describe("loading", () => {
  it("opens once for concurrent callers and writes a new device's record at once", async () => {
    const file = new FakeHistoryFile();
    const store = createHistoryStore(file.open);
    const [a, b] = await Promise.all([store.load(), store.load()]);
    expect(a).toBe(b);
    expect(file.opens).toBe(1);
    expect(file.saved).toEqual([{ version: 2, deviceId: a.deviceId, entries: [], dirty: {}, received: [], mergeChoices: {} }]);
    expect(a.deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(await store.load()).toBe(a);
  });

  it("does not rewrite a stored version-2 record", async () => {
    const file = new FakeHistoryFile(stored());
    const store = createHistoryStore(file.open);
    expect((await store.load()).deviceId).toBe("dev");
    expect(file.saved).toEqual([]);
  });

  it("leaves a record of a later format untouched: the load fails, changes fail, nothing is written", async () => {
    const later = { version: 3, deviceId: "dev", days: { anything: 1 } };
    const file = new FakeHistoryFile(later);
    const store = createHistoryStore(file.open);
    const listener = vi.fn();
    store.subscribe(listener);
    await expect(store.load()).rejects.toBeInstanceOf(NewerHistoryError);
    expect([store.failed(), listener.mock.calls.length]).toEqual([true, 0]);
    await expect(store.record(book, T0, T0 + 1000, "reading")).rejects.toBeInstanceOf(NewerHistoryError);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(file.saved).toEqual([]);
    expect(file.values.get("history")).toEqual(later);
    expect(store.snapshot()).toBeNull();
  });

  it("tries again from the start after a failed read", async () => {
    const file = new FakeHistoryFile(stored());
    file.failGet = true;
    const store = createHistoryStore(file.open);
    await expect(store.load()).rejects.toBe("failed to read store");
    file.failGet = false;
    await store.record(book, T0, T0 + 2000, "reading");
    expect(store.failed()).toBe(false);
    expect(store.snapshot()!.entries[0].readingSeconds).toBe(2);
  });
});

describe("the change queue", () => {
  it("keeps the snapshot on a failed save, sets the flag, notifies and rejects; the next change clears the flag", async () => {
    const file = new FakeHistoryFile(stored());
    const store = createHistoryStore(file.open);
    await store.record(book, T0, T0 + 10_000, "reading");
    const before = store.snapshot();
    const listener = vi.fn();
    store.subscribe(listener);

    file.failSave = true;
    await expect(store.record(book, T0, T0 + 5_000, "listening")).rejects.toBe("failed to save store: disk full");
    expect(store.snapshot()).toBe(before);
    expect(store.failed()).toBe(true);
    expect(listener).toHaveBeenCalledTimes(1);

    file.failSave = false;
    await store.record(book, T0, T0 + 1_000, "reading");
    expect(store.failed()).toBe(false);
    expect(listener).toHaveBeenCalledTimes(2);
    // The failed change is gone, also from the file: it was written but never saved.
    const [entry] = store.snapshot()!.entries;
    expect([entry.readingSeconds, entry.listeningSeconds]).toEqual([11, 0]);
    expect(file.saved.at(-1)).toEqual(store.snapshot());
    expect(store.snapshot()).not.toBe(before);
    expect(before!.entries[0].readingSeconds).toBe(10);
  });

  it("applies ten concurrent records in the order they were asked for", async () => {
    const file = new FakeHistoryFile();
    const store = createHistoryStore(file.open);
    const titles = Array.from({ length: 10 }, (_, i) => `T${i}`);
    await Promise.all(titles.map((title, i) => store.record({ ...book, title }, T0 + i * 1000, T0 + (i + 1) * 1000, "reading")));
    const [entry] = store.snapshot()!.entries;
    expect([entry.readingSeconds, entry.title]).toEqual([10, "T9"]);
    expect(store.snapshot()!.dirty[entry.id]).toBe(10);
    expect(file.saved.slice(1).map((r) => (r as HistoryRecord).entries[0].title)).toEqual(titles);
  });

  it("goes on after a mutator throws", async () => {
    const store = createHistoryStore(new FakeHistoryFile(stored()).open);
    const failing = store.change(() => {
      throw new Error("bad change");
    });
    const next = store.record(book, T0, T0 + 1000, "reading");
    await expect(failing).rejects.toThrow("bad change");
    await next;
    expect(store.failed()).toBe(false);
  });

  it("reportError sets the flag and notifies", async () => {
    const store = createHistoryStore(new FakeHistoryFile(stored()).open);
    const listener = vi.fn();
    store.subscribe(listener);
    store.reportError();
    expect([store.failed(), listener.mock.calls.length]).toEqual([true, 1]);
  });
});
