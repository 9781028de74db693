import { describe, expect, it } from "vitest";
import { syncReadingHistory, type ChangedEntry } from "../syncReadingHistory";
import { historyEntry } from "./records";

const changed: ChangedEntry[] = ["a", "b", "c"].map((id, i) => ({ entry: historyEntry({ id }), revision: i + 1 }));

describe("an upload pass", () => {
  it.each<[string, (id: string) => unknown, (uploads: number) => boolean, string, string[], string[]]>([
    ["uploads and confirms every entry in order", () => ({ status: "synced" }), () => true, "completed", ["a", "b", "c"], ["a:1", "b:2", "c:3"]],
    ["stops after an entry the client only queued", (id) => ({ status: id === "b" ? "enqueued" : "synced" }), () => true, "stopped", ["a", "b"], ["a:1"]],
    ["stops before the next entry once the user changed", () => ({ status: "synced" }), (uploads) => uploads < 1, "stopped", ["a"], ["a:1"]],
  ])("%s", async (_, reply, current, end, uploads, confirms) => {
    const up: string[] = [];
    const ok: string[] = [];
    const result = await syncReadingHistory(
      changed,
      async (e) => (up.push(e.id), reply(e.id)),
      async (id, revision) => void ok.push(`${id}:${revision}`),
      () => current(up.length),
    );
    expect([result, up, ok]).toEqual([end, uploads, confirms]);
  });

  it("rejects when an upload or a confirmation fails, after what went before", async () => {
    const ok: string[] = [];
    const upload = async (e: { id: string }) => {
      if (e.id === "b") throw new Error("refused");
      return { status: "synced" };
    };
    await expect(syncReadingHistory(changed, upload, async (id) => void ok.push(id), () => true)).rejects.toThrow("refused");
    expect(ok).toEqual(["a"]);
    await expect(syncReadingHistory(changed, async () => ({ status: "synced" }), async () => Promise.reject(new Error("disk full")), () => true)).rejects.toThrow("disk full");
  });
});
