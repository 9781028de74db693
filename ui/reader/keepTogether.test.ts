// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { KEEP_ATTRIBUTE, WHOLE_ATTRIBUTE, markKeepTogether } from "./keepTogether";

function section(body: string): Document {
  document.body.innerHTML = body;
  markKeepTogether(document);
  return document;
}
const keep = (doc: Document, selector: string) => doc.querySelector(selector)?.getAttribute(KEEP_ATTRIBUTE) ?? null;

describe("blocks kept with what follows", () => {
  it.each([
    ["a heading", "<h2 id=x>6.2 Packages</h2><p>Text.</p>", "1"],
    ["a heading followed by another", "<h2 id=x>6 Packages</h2><h3>6.1 Sources</h3><p>Text.</p>", "2"],
    ["a heading, an index anchor, a label", "<h2 id=x>1.1 Debian</h2><p><span class=indexterm></span></p><p><strong>CULTURE The name</strong></p><p>Text.</p>", "2"],
    ["a heading before a section that opens with its own heading", "<h2 id=x>9.11 Hot plugging</h2><section><h3>9.11.1 Introduction</h3><p>Text.</p></section>", "2"],
    ["a heading before a table", "<h3 id=x>2.1 Precautions</h3><table><tr><td>Warning</td></tr></table>", "2"],
    ["a chain counts up to three", "<h1 id=x>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><p>Text.</p>", "3"],
    ["a label all in bold", "<p id=x><strong><em>NOTE</em> Keeping configuration</strong></p><p>Text.</p>", "1"],
    ["a table's title", "<p id=x><b>Table 3.1. Matching operating system</b></p><table><tr><td>a</td></tr></table>", "2"],
    ["a paragraph that only starts in bold", "<p id=x><strong>Note:</strong> the rest of the text.</p><p>Text.</p>", null],
    ["a figure's caption under its image", "<p><img src=x.png></p><p id=x><strong>Figure 1.3. A package's path</strong></p><p>Text.</p>", null],
    ["a long bold paragraph", `<p id=x><strong>${"word ".repeat(60)}</strong></p><p>Text.</p>`, null],
    ["a run-in heading", "<h4 id=x style='display: inline'>Run in.</h4><p>Text.</p>", null],
  ])("%s", (_, body, expected) => {
    expect(keep(section(body), "#x")).toBe(expected);
  });

  it("keeps tables with a caption or of up to three rows whole", () => {
    const rows = (n: number) => Array.from({ length: n }, () => "<tr><td>x</td></tr>").join("");
    const doc = section(`<table id=a><caption>Table 1</caption>${rows(10)}</table><table id=b>${rows(3)}</table><table id=c>${rows(4)}</table>`);
    expect(["a", "b", "c"].map((id) => doc.getElementById(id)!.hasAttribute(WHOLE_ATTRIBUTE))).toEqual([true, true, false]);
  });
});
