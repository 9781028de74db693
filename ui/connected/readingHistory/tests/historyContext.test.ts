import { beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryStore } from "../historyStore";

const record = vi.fn<HistoryStore["record"]>(async () => {});
vi.mock("../historyStore", () => ({ historyStore: { record: (...args: Parameters<HistoryStore["record"]>) => record(...args) } }));
const { getHistoryContext, recordListening, setHistoryContext } = await import("../historyContext");

const current = { contentKey: "current", title: "", author: "", userId: "" };
const captured = { contentKey: "captured", title: "", author: "", userId: "u" };

beforeEach(() => {
  record.mockClear();
  setHistoryContext(current);
});

describe("recordListening", () => {
  it.each<[string, () => void, string | null]>([
    ["left out, the context is the current one", () => recordListening(1000, 2000), "current"],
    ["given, that context", () => recordListening(1000, 2000, captured), "captured"],
    ["given as null, nothing", () => recordListening(1000, 2000, null), null],
    ["given as undefined, nothing", () => recordListening(1000, 2000, undefined), null],
    ["an empty span, nothing", () => recordListening(2000, 2000), null],
  ])("%s", (_, call, contentKey) => {
    call();
    expect(record.mock.calls.map(([context, from, to, kind]) => [context?.contentKey, from, to, kind])).toEqual(
      contentKey ? [[contentKey, 1000, 2000, "listening"]] : [],
    );
  });

  it("with no current context records nothing, and a failed save does not reach the caller", async () => {
    setHistoryContext(null);
    expect(getHistoryContext()).toBeNull();
    recordListening(1000, 2000);
    expect(record).not.toHaveBeenCalled();
    record.mockRejectedValueOnce("failed to save store");
    expect(() => recordListening(1000, 2000, captured)).not.toThrow();
    await Promise.resolve();
  });
});
