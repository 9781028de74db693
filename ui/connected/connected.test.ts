import { describe, expect, it } from "vitest";
import { voiceRoomFromUrl } from "./voice";
import { describeIndexedDbEvent } from "../common";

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
