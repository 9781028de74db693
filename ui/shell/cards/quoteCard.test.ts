import { describe, expect, it } from "vitest";
import { buildReactionCaption, clampText, layoutTextLines, quoteBody, quoteFontSize, titleMonogram } from "./quoteCard";

// Every character 10 px wide: widths are easy to reason about.
const mono = { measureText: (s: string) => ({ width: Array.from(s).length * 10 }) as TextMetrics };

describe("quote text", () => {
  it("clamps, collapses and ends with an ellipsis", () => {
    const long = "x".repeat(400);
    expect(clampText(long, 320)).toBe(`${"x".repeat(319)}…`);
    expect(clampText("  a \n\t b  ", 10)).toBe("a b");
    expect(clampText("word word word", 10)).toBe("word word…");
  });

  it("strips the quote's own outer quotation marks and sizes the font by length", () => {
    expect(quoteBody('“"Hello"”')).toBe("Hello");
    expect(quoteFontSize(1080, "q".repeat(150))).toBe(52);
    expect(quoteFontSize(1080, "q".repeat(110))).toBe(58);
    expect(quoteFontSize(1080, "q".repeat(201))).toBe(45);
  });

  it("builds the caption with the author only when known", () => {
    expect(buildReactionCaption({ quote: "Be still", title: "", author: null })).toBe("“Be still” — Untitled");
    expect(buildReactionCaption({ quote: "Be still", title: "Waves", author: "Ann Lee" })).toBe("“Be still” — Waves, Ann Lee");
  });

  it.each([
    ["The Art of War", "A.W."],
    ["Dune", "DU"],
    ["  the  ", "TH"],
    ["", "PE"],
    ["of mice and men", "M.M."],
  ])("monogram of %j is %j", (title, expected) => {
    expect(titleMonogram(title)).toBe(expected);
  });
});

describe("layoutTextLines", () => {
  it.each([
    ["fits on one line", "aa bb", 50, 3, ["aa bb"]],
    ["wraps between words", "aa bb cc", 50, 3, ["aa bb", "cc"]],
    ["breaks a word longer than the line", "go https://example.org/x end", 60, 9, ["go", "https:", "//exam", "ple.or", "g/x", "end"]],
    ["ends the last kept line with an ellipsis", "aaaa bbbb cccc dddd eeee", 90, 2, ["aaaa bbbb", "cccc ddd…"]],
    ["empty text or no lines allowed gives nothing", "   ", 90, 2, []],
  ])("%s", (_name, text, width, lines, expected) => {
    expect(layoutTextLines(mono, text, width, lines)).toEqual(expected);
  });

  it("never overflows: every line fits the width", () => {
    const lines = layoutTextLines(mono, "lorem ipsum dolorsitametconsectetur adipiscing elit sed do", 80, 20);
    for (const line of lines) expect(mono.measureText(line).width).toBeLessThanOrEqual(80);
    expect(layoutTextLines(mono, "x", 90, 0)).toEqual([]);
  });
});
