import { describe, expect, it } from "vitest";
import { namesMonospaceFamily } from "./codeFace";

describe("code face", () => {
  it.each([
    ['"Courier New", Courier, monospace', true],
    ["'DejaVu Sans Mono', monospace", true],
    ["Consolas", true],
    ["Menlo, Monaco, monospace", true],
    ['"Source Code Pro", monospace', true],
    ['"Lucida Sans Typewriter"', true],
    ["Inconsolata", true],
    // The web view's default for code, and faces that are not monospace.
    ["monospace", false],
    ['"Lato", sans-serif', false],
    ["Georgia, monospace", false],
    ["", false],
  ])("%s names a monospace family: %s", (family, expected) => {
    expect(namesMonospaceFamily(family)).toBe(expected);
  });
});
