import { describe, expect, it } from "vitest";
import { READING_HIGHLIGHT, generateFoliateCSS } from "./themeCss";
import { clampLineHeight, isHexColor, isListedFontFamily } from "./typography";
import { fontFileName, fontStylesheetUrl } from "./fonts";

const base = { fontSize: 17, lineHeight: 1.5, fontFamily: "Lato", fontColor: "#C9CED8", skipBackground: false };

describe("book style sheet", () => {
  it("applies size, family, line height and colour to every element", () => {
    const css = generateFoliateCSS(base);
    expect(css).toContain('html, body {font-size: 17px !important;\nfont-family: "Lato", sans-serif !important;\nline-height: 1.5 !important;');
    expect(css).toContain("html body, html body * {");
    expect(css).toContain("color: #C9CED8 !important;\n-webkit-text-fill-color: #C9CED8 !important");
    expect(css).toContain("background: #0A0B10 !important");
    expect(css).toContain("filter: invert(100%) !important");
  });

  it("drops out-of-range size and line height; a wallpaper makes the page transparent", () => {
    const css = generateFoliateCSS({ ...base, fontSize: 40, lineHeight: 3, skipBackground: true });
    expect(css).not.toContain("font-size");
    expect(css).not.toContain("line-height");
    expect(css).toContain("background: transparent !important");
  });

  it("gives selected text the theme's highlight, and nothing else when none is given", () => {
    expect(generateFoliateCSS({ ...base, highlightColor: READING_HIGHLIGHT.light })).toContain(`::selection {background-color: ${READING_HIGHLIGHT.light} !important;}`);
    expect(generateFoliateCSS(base)).not.toContain("::selection");
  });

  it("puts the font style sheet first", () => {
    expect(generateFoliateCSS(base, "@font-face{}").startsWith("@font-face{}\nhtml, body {")).toBe(true);
  });
});

describe("typography values", () => {
  it("takes only listed families and hex colours", () => {
    expect(isListedFontFamily("Open Sans")).toBe(true);
    expect(isListedFontFamily("../../etc/passwd")).toBe(false);
    expect(isListedFontFamily("open sans")).toBe(false);
    expect(isHexColor("#BFEDE3")).toBe(true);
    expect(isHexColor("red; } body { display: none")).toBe(false);
  });

  it("names cache files and addresses only for listed families", () => {
    expect(fontFileName("Open Sans")).toBe("open-sans.css");
    expect(fontFileName("Atkinson Hyperlegible")).toBe("atkinson-hyperlegible.css");
    expect(fontFileName("../x")).toBeNull();
    expect(fontStylesheetUrl("Libre Baskerville", "http://127.0.0.1:9/")).toBe("http://127.0.0.1:9/css?family=libre-baskerville:400,400i,700,700i,900&display=swap");
    expect(fontStylesheetUrl("Evil/../../x", "http://127.0.0.1:9")).toBeNull();
    // No service configured: the program answers the page's own "/css".
    expect(fontStylesheetUrl("Open Sans", "")).toBe("/css?family=open-sans:400,400i,700,700i,900&display=swap");
  });

  it("rounds line heights to one decimal within 1..2.5", () => {
    expect(clampLineHeight(1.56)).toBe(1.6);
    expect(clampLineHeight(0.2)).toBe(1);
    expect(clampLineHeight(9)).toBe(2.5);
  });
});
