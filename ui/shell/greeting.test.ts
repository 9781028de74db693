import { describe, expect, it } from "vitest";
import { readyText } from "./greeting";

describe("readyText", () => {
  it("names the version", () => {
    expect(readyText("0.1.58")).toBe("Pelio 0.1.58 is starting");
  });
});
