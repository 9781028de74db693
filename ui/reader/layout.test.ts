import { describe, expect, it } from "vitest";
import { readerLayout } from "./layout";
import { normalizeAuthor, normalizeMetadataText } from "../library";

const none = { top: 0, right: 0, bottom: 0, left: 0 };

describe("reader layout", () => {
  it.each([
    [1280, "paginated", "48px", "7%", "720px"],
    [1000, "paginated", "48px", "7%", "720px"],
    [899, "scrolled", "48px", "7%", "720px"],
  ] as const)("a %d px window without a bar edge", (w, flow, margin, gap, max) => {
    expect(readerLayout({ viewportWidth: w, barEdge: null, foldWidth: null, insets: none, mobilePlatform: false })).toMatchObject({ flow, margin, gap, maxInlineSize: max });
  });

  it("a folded device with a bar edge spreads two pages around the fold", () => {
    const l = readerLayout({ viewportWidth: 1000, barEdge: "right", foldWidth: 40, insets: { top: 20, right: 56, bottom: 10, left: 0 }, mobilePlatform: true });
    expect(l).toMatchObject({ flow: "paginated", margin: "24px", gap: "7%", maxInlineSize: "480px", padding: { top: 20, bottom: 10, left: 20, right: 20 } });
    const narrowFold = readerLayout({ viewportWidth: 960, barEdge: "right", foldWidth: 80, insets: none, mobilePlatform: true });
    expect(narrowFold.gap).toBe("11%");
  });
});

describe("metadata text", () => {
  it("collapses white space and joins lists without repeats", () => {
    expect(normalizeMetadataText("  The \n Lighthouse  ")).toBe("The Lighthouse");
    expect(normalizeMetadataText(["a", " ", "b", "a"])).toBe("a, b");
    expect(normalizeMetadataText({ en: "Sea", fr: "Mer" })).toBe("Sea");
    expect(normalizeMetadataText("   ")).toBeUndefined();
  });
  it("reads authors by name, then sort key", () => {
    expect(normalizeAuthor([{ name: "Ada Fixture", role: "aut" }, { sortAs: "Byron, G." }])).toBe("Ada Fixture, Byron, G.");
    expect(normalizeAuthor({ role: "aut", name: "" })).toBeUndefined();
  });
});
