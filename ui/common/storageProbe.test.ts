import { describe, expect, it } from "vitest";
import { describeIndexedDbEvent } from "./storageProbe";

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
