import { describe, expect, it } from "vitest";
import { MAX_DAY_SECONDS, mergeEntries, validEntry, type HistoryRecord } from "../historyRecord";
import { migrateHistory, NewerHistoryError } from "../migrateHistory";
import { addTime, adoptSignedOutHistory, markDirty, markSynced, receivePieces, RECEIVED_LIMIT } from "../recordChanges";
import { historyEntry as entry, historyRecord as record } from "./records";

const T0 = new Date(2026, 4, 6, 10).getTime();
const piece = (id: string, at = T0) => ({ id, contentKey: "book", title: "", author: "", userId: "", startedAt: at, endedAt: at + 10_000, listeningSeconds: 10 });
const listened = (r: HistoryRecord) => r.entries.reduce((s, e) => s + e.listeningSeconds, 0);

describe("record rules", () => {
  it.each<[string, () => void]>([
    [
      "a piece delivered twice adds its time once",
      () => {
        const r = record();
        receivePieces(r, [piece("a")]);
        receivePieces(r, [piece("a"), piece("a")]);
        expect(listened(r)).toBe(10);
        expect(r.received).toEqual(["a"]);
      },
    ],
    [
      "a piece with an empty id is skipped and not remembered",
      () => {
        const r = record();
        receivePieces(r, [piece("")]);
        expect([r.entries, r.received]).toEqual([[], []]);
      },
    ],
    [
      "a piece that adds no time is still remembered",
      () => {
        const r = record();
        receivePieces(r, [{ ...piece("k"), contentKey: "" }]);
        expect([r.entries, r.received]).toEqual([[], ["k"]]);
      },
    ],
    [
      "received keeps the newest 1,000 ids, oldest first",
      () => {
        const r = record({ received: Array.from({ length: RECEIVED_LIMIT }, (_, i) => `old${i}`) });
        receivePieces(r, [piece("new1"), piece("old5"), piece("new2")]);
        expect(r.received).toHaveLength(RECEIVED_LIMIT);
        expect(r.received.slice(0, 2)).toEqual(["old2", "old3"]);
        expect(r.received.slice(-2)).toEqual(["new1", "new2"]);
        expect(listened(r)).toBe(20);
      },
    ],
    [
      "markSynced with an older revision keeps the counter; with the current one clears it",
      () => {
        const r = record({ entries: [entry({ id: "x" })] });
        markDirty(r, "x");
        const revision = r.dirty.x;
        markDirty(r, "x");
        markSynced(r, "x", revision);
        expect(r.dirty).toEqual({ x: 2 });
        markSynced(r, "x", 2);
        expect(r.dirty).toEqual({});
      },
    ],
    [
      "adoption adds 300 signed-out seconds to the account's 100 and re-owns the rest",
      () => {
        const r = record({
          entries: [
            entry({ id: "out", readingSeconds: 300 }),
            entry({ id: "mine", userId: "u", readingSeconds: 100 }),
            entry({ id: "alone", contentKey: "other", listeningSeconds: 5 }),
            entry({ id: "theirs", userId: "v", readingSeconds: 7 }),
          ],
          dirty: { out: 3, theirs: 1 },
        });
        adoptSignedOutHistory(r, "u");
        expect(r.entries.map((e) => [e.id, e.userId, e.readingSeconds, e.listeningSeconds])).toEqual([
          ["mine", "u", 400, 0],
          ["alone", "u", 0, 5],
          ["theirs", "v", 7, 0],
        ]);
        expect(r.dirty).toEqual({ mine: 1, alone: 1, theirs: 1 });
      },
    ],
    [
      "a version-1 record keeps only this device's segments; reading 0 counts listening",
      () => {
        const seg = (deviceId: string, readingSeconds: number, listeningSeconds: number) => ({
          deviceId,
          userId: "u",
          contentKey: "book",
          title: "T",
          author: "A",
          startedAt: T0,
          endedAt: T0 + 60_000,
          readingSeconds,
          listeningSeconds,
        });
        const { record: r, converted } = migrateHistory({
          deviceId: "dev",
          segments: [seg("dev", 30, 0), seg("other", 50, 0), seg("dev", 0, 40)],
          mergeChoices: { u: true },
        });
        expect(converted).toBe(true);
        expect(r.deviceId).toBe("dev");
        expect(r.entries.map((e) => [e.userId, e.readingSeconds, e.listeningSeconds, e.deviceId])).toEqual([["u", 30, 40, "dev"]]);
        expect(r.dirty).toEqual({ [r.entries[0].id]: 2 });
        expect(r.mergeChoices).toEqual({ u: true });
      },
    ],
    [
      "exactly 90,000 seconds in a day is valid and more is not",
      () => {
        expect(validEntry(entry({ readingSeconds: MAX_DAY_SECONDS - 1, listeningSeconds: 1 }))).toBe(true);
        expect(validEntry(entry({ readingSeconds: MAX_DAY_SECONDS, listeningSeconds: 0.001 }))).toBe(false);
        expect(mergeEntries([entry({ id: "big", readingSeconds: 90_001 })])).toEqual([]);
      },
    ],
    [
      "a record of a later format is refused, not converted",
      () => {
        expect(() => migrateHistory({ version: 3, deviceId: "dev", entries: [] })).toThrow(NewerHistoryError);
      },
    ],
    [
      "a stored record without a usable device id gets a fresh one, and its entries stay valid",
      () => {
        for (const deviceId of [undefined, "", "  ", 7]) {
          const { record: r } = migrateHistory({ deviceId, segments: [{ userId: "", contentKey: "book", startedAt: T0, endedAt: T0 + 5_000, readingSeconds: 5 }] });
          expect(r.deviceId).toMatch(/^[0-9a-f-]{36}$/);
          expect(r.entries.map((e) => [e.deviceId, e.readingSeconds])).toEqual([[r.deviceId, 5]]);
          addTime(r, { contentKey: "next" }, T0, T0 + 1000, "reading");
          expect(r.entries.every(validEntry)).toBe(true);
        }
        const v2 = migrateHistory({ version: 2, deviceId: "", entries: [], dirty: {}, received: [], mergeChoices: {} });
        expect([v2.converted, v2.record.deviceId.length]).toEqual([true, 36]);
      },
    ],
  ])("%s", (_, check) => check());
});

describe("addTime", () => {
  it("adds to the owner's entry of the day, separately per owner, and keeps a stored title over an empty one", () => {
    const r = record();
    addTime(r, { contentKey: "book", title: "First", author: "A", userId: "" }, T0, T0 + 10_000, "reading");
    addTime(r, { contentKey: "book", title: "", author: "", userId: "" }, T0, T0 + 5_000, "listening");
    addTime(r, { contentKey: "book", title: "Other", author: "", userId: "u" }, T0, T0 + 1_000, "reading");
    expect(r.entries.map((e) => [e.userId, e.title, e.author, e.readingSeconds, e.listeningSeconds])).toEqual([
      ["", "First", "A", 10, 5],
      ["u", "Other", "", 1, 0],
    ]);
    expect(Object.values(r.dirty)).toEqual([2, 1]);
  });

  it.each([
    ["no content key", { contentKey: "" }, T0, T0 + 1000],
    ["an empty span", { contentKey: "book" }, T0, T0],
    ["a backward span", { contentKey: "book" }, T0, T0 - 1000],
  ])("changes nothing for %s", (_, context, from, to) => {
    const r = record();
    addTime(r, context, from, to, "reading");
    expect([r.entries, r.dirty]).toEqual([[], {}]);
  });
});

describe("mergeEntries", () => {
  it("drops invalid entries and lets a later entry replace an earlier one in its place", () => {
    const server = [entry({ id: "a", readingSeconds: 1 }), entry({ id: "b", readingSeconds: 2 }), entry({ id: "bad", date: "2026-5-6" })];
    const local = [entry({ id: "c", readingSeconds: 3 }), entry({ id: "a", readingSeconds: 9 })];
    expect(mergeEntries(server, local).map((e) => [e.id, e.readingSeconds])).toEqual([
      ["a", 9],
      ["b", 2],
      ["c", 3],
    ]);
  });
});
