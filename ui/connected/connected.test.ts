import { describe, expect, it } from "vitest";
import { addDailySeconds } from "./readingHistory";
import { voiceRoomFromUrl } from "./voice";
import { describeIndexedDbEvent } from "../common";

describe("addDailySeconds", () => {
  it("splits a span at UTC midnight and ignores empty spans", () => {
    const midnight = Date.UTC(2026, 0, 2);
    expect(addDailySeconds({}, midnight - 90_000, midnight + 30_000)).toEqual({ "2026-01-01": 90, "2026-01-02": 30 });
    expect(addDailySeconds({ "2026-01-01": 5 }, midnight, midnight)).toEqual({ "2026-01-01": 5 });
  });
});

describe("voice deep links", () => {
  it.each([
    ["pelio://voice?roomId=r1", "r1"],
    ["pelio:///voice?roomId=r2", "r2"],
    ["pelio://voice?roomId=", null],
    ["pelio://oauth?roomId=r1", null],
    ["https://voice?roomId=r1", null],
  ])("%s", (url, room) => expect(voiceRoomFromUrl(url)).toBe(room));
});

describe("describeIndexedDbEvent", () => {
  it("names the target type, event and error, and ignores other values", () => {
    class IDBRequest {
      error = { name: "QuotaExceededError", message: "full" };
    }
    expect(describeIndexedDbEvent({ type: "error", target: new IDBRequest() })).toBe("IDBRequest error: QuotaExceededError: full");
    expect(describeIndexedDbEvent(new Error("x"))).toBeNull();
    expect(describeIndexedDbEvent("text")).toBeNull();
  });
});
