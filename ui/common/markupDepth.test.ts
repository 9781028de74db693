import { describe, expect, test } from "vitest";
import { exceedsNestingDepth, nestingDepth } from "./markupDepth";

describe("nestingDepth", () => {
  test.each([
    ["plain document", "<html><body><p>x</p></body></html>", 3],
    ["self-closed and void elements", "<div><br><img src='a>b'/><hr/><meta charset=utf-8></div>", 1],
    ["comments, CDATA, instructions and a declared subset", '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "<b>">]><!-- <div><div> --><p><![CDATA[<div><div>]]></p>', 1],
    ["script text holding <", "<div><script>if (a<b && c<d) {}</script><style>p<q{}</style></div>", 2],
    ["a > inside a quoted attribute", '<a title=">>"><b>x</b></a>', 2],
    ["names that are object keys", "<constructor><__proto__>x</__proto__></constructor>", 2],
    ["stray < and end tags", "a < b </p></p><p>x", 1],
    ["a tag cut off at the end", "<div><div", 1],
  ])("%s", (_, text, depth) => {
    expect(nestingDepth(text)).toBe(depth);
  });

  test("stops counting once past the limit, however deep the text goes", () => {
    const deep = "<div>".repeat(100_000) + "x" + "</div>".repeat(100_000);
    expect(nestingDepth(deep, 256)).toBe(257);
    expect(exceedsNestingDepth(deep, 256)).toBe(true);
    const atLimit = "<div>".repeat(256) + "</div>".repeat(256);
    expect(exceedsNestingDepth(atLimit, 256)).toBe(false);
    // Siblings do not add up.
    expect(exceedsNestingDepth("<p>x</p>".repeat(10_000), 256)).toBe(false);
  });
});
