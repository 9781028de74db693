import { describe, expect, test } from "vitest";
import { exceedsNestingDepth, nestingDepth, scanMarkup } from "./markupDepth";

const nest = (name: string, n: number, inner = "x") => `<${name}>`.repeat(n) + inner + `</${name}>`.repeat(n);

describe("nestingDepth", () => {
  test.each([
    ["plain document", "<html><body><p>x</p></body></html>", 3, 3],
    ["self-closed elements", "<div><img src='a>b'/><hr/></div>", 1, 1],
    ["void names: nested in XML, alone in HTML", "<div><br><meta charset=utf-8></meta></br></div>", 3, 1],
    ["comments, CDATA and instructions", '<?xml version="1.0"?><!DOCTYPE html><!-- <div><div> --><p><![CDATA[<div><div>]]></p>', 1, 1],
    ["scripts and style sheets: elements in XML, text in HTML", "<div><script><a><b>x</b></a></script><style><i>y</i></style></div>", 4, 2],
    ["a script inside SVG is parsed as markup by HTML too", "<div><svg><script><a><b>x</b></a></script></svg></div>", 5, 5],
    ["a > inside a quoted attribute", '<a title=">>"><b>x</b></a>', 2, 2],
    ["names that are object keys", "<constructor><__proto__>x</__proto__></constructor>", 2, 2],
    ["a tag cut off at the end", "<div><div", 1, 1],
  ])("%s", (_, text, xml, html) => {
    expect(nestingDepth(text)).toBe(xml);
    expect(nestingDepth(text, Infinity, true)).toBe(html);
  });

  test("XHTML that is not well-formed counts as far as the XML parser reads, then as HTML", () => {
    // The XML parser stops at </p> (a <br> is open) and the reader parses the text again as HTML.
    const sloppy = `<html><body>${"<p>line<br>line<br>line</p>".repeat(500)}</body></html>`;
    expect(nestingDepth(sloppy)).toBe(5);
    expect(exceedsNestingDepth(sloppy, 256)).toBe(false);
    // Deep before the first mismatch: the XML parser built all of it.
    expect(nestingDepth(`${nest("div", 300)}</p>`, 256)).toBe(257);
    expect(nestingDepth("<A><b></B></A>")).toBe(2);
  });

  test("stops counting once past the limit, however deep the text goes, hidden in a script or not", () => {
    for (const deep of [nest("div", 100_000), `<html><head><script>${nest("div", 100_000)}</script></head></html>`, `<p>${nest("br", 100_000, "")}</p>`]) {
      expect(nestingDepth(deep, 256)).toBe(257);
      expect(exceedsNestingDepth(deep, 256)).toBe(true);
    }
    expect(exceedsNestingDepth(nest("div", 256), 256)).toBe(false);
    // Siblings do not add up.
    expect(exceedsNestingDepth("<p>x</p>".repeat(10_000), 256)).toBe(false);
  });
});

describe("scanMarkup", () => {
  const laughs = `<?xml version="1.0"?>
<!DOCTYPE lolz [
  <!ENTITY lol "lol">
  <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
  <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
]>
<html xmlns="http://www.w3.org/1999/xhtml"><body><p>&lol2;</p></body></html>`;

  test.each([
    ["a document type with an internal subset", laughs, true],
    ["in lower case, as HTML writes it", "<!doctype html [<!ENTITY a 'b'>]><p>&a;</p>", true],
    ["a document type without one", '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"><html/>', false],
    ["a bracket inside the quoted identifiers", '<!DOCTYPE html SYSTEM "a[b].dtd"><html/>', false],
    ["a subset inside a comment or CDATA", "<!-- <!DOCTYPE x [ ]> --><p><![CDATA[<!DOCTYPE x [ ]>]]></p>", false],
    ["a conditional comment of old word processors", "<p><![if !supportLists]>1.<![endif]>x</p>", false],
  ])("%s: declares entities %s", (_, text, declares) => {
    expect(scanMarkup(text).declaresEntities).toBe(declares);
    expect(scanMarkup(text, { html: true }).declaresEntities).toBe(declares);
  });

  test("gives the first element with its attributes", () => {
    expect(scanMarkup('<?xml version="1.0"?>\n<!-- c --><svg:svg xmlns:svg="x" width="10" height=\'20\'><g/></svg:svg>').root).toEqual({
      name: "svg:svg",
      attributes: ' xmlns:svg="x" width="10" height=\'20\'',
    });
    expect(scanMarkup('<svg width="5"/>').root).toEqual({ name: "svg", attributes: ' width="5"' });
    expect(scanMarkup("no markup").root).toBeNull();
  });
});
