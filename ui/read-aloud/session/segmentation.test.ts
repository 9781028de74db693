// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import {
  blockStartOffsets,
  coalesceShortTtsSentences,
  createSourceOrderKey,
  findSentenceIndexAtOrAfter,
  findSentenceIndexContaining,
  findSentenceRanges,
  getTextOffsetWithinRange,
  hashPcm16,
  hashTtsText,
  prepareDownloadedTtsSentences,
  segmentTextSentences,
  type SourceSentence,
} from "./segmentation";

describe("segmentTextSentences", () => {
  test.each([
    ["Mr. Smith went home. He slept.", [["Mr. Smith went home.", 0, 20], ["He slept.", 21, 30]]],
    ["Go now! “and never come back,” she said.", [["Go now! “and never come back,” she said.", 0, 40]]],
    ["Hmr. Next one.", [["Hmr.", 0, 4], ["Next one.", 5, 14]]],
    ["One. 2", [["One.", 0, 4]]],
    ["  Dr. Who? (yes) indeed.\n\nSt. Ives e.g. here. End", [["Dr. Who? (yes) indeed.", 2, 24], ["St. Ives e.g. here.", 26, 45], ["End", 46, 49]]],
    ["“", []],
    ["Yes.\n\n”\n\nNo.", [["Yes.", 0, 4], ["No.", 9, 12]]],
  ])("%j", (text, expected) => {
    const got = segmentTextSentences(text);
    expect(got.map((s) => [s.text, s.startOffset, s.endOffset])).toEqual(expected);
    for (const s of got) expect(text.slice(s.startOffset, s.endOffset)).toBe(s.text);
  });
});

describe("block boundaries", () => {
  // Books often leave no white space between blocks; each block reads on its own.
  test.each([
    ["<h1>The Harbour</h1><p>The fog came in early that morning.</p>", ["The Harbour", "The fog came in early that morning."]],
    ["<p>Gulls were crying for scraps.</p><p>Her father had told her.</p>", ["Gulls were crying for scraps.", "Her father had told her."]],
    ["<ul><li>Apples</li><li>pears and plums</li></ul>", ["Apples", "pears and plums"]],
    ["<table><tr><td>Name</td><td>Age</td></tr><tr><th>Ann</th><td>forty</td></tr></table>", ["Name", "Age", "Ann", "forty"]],
    ["<p>Roses are red<br/>violets are blue</p>", ["Roses are red", "violets are blue"]],
    ["<div>Intro<p>Inner part.</p>tail of it.</div>", ["Intro", "Inner part.", "tail of it."]],
    ["<p>By Dr.</p><p>Smith came home.</p>", ["By Dr.", "Smith came home."]],
    ["<p>Mr. <em>Smith</em> went <b>home</b>. He slept.</p>", ["Mr. Smith went home.", "He slept."]],
  ])("%s", (html, expected) => {
    document.body.innerHTML = html;
    const body = document.createRange();
    body.selectNodeContents(document.body);
    const text = body.toString();
    const sentences = findSentenceRanges(segmentTextSentences(text, blockStartOffsets(body)), body, 0);
    expect(sentences.map((s) => s.text)).toEqual(expected);
    const blockOf = (node: Node) => (node.parentElement as Element).closest("h1, p, li, td, th, div");
    for (const s of sentences) {
      expect(text.slice(s.startOffset, s.endOffset)).toBe(s.text);
      expect(s.range?.toString()).toBe(s.text);
      expect(blockOf(s.range!.startContainer)).toBe(blockOf(s.range!.endContainer));
    }
  });

  test("white space between blocks gives the same sentences", () => {
    document.body.innerHTML = "<h1>The Harbour</h1>\n  <p>The fog came in early that morning.</p>";
    const body = document.createRange();
    body.selectNodeContents(document.body);
    expect(segmentTextSentences(body.toString(), blockStartOffsets(body)).map((s) => s.text)).toEqual(["The Harbour", "The fog came in early that morning."]);
  });
});

function sentence(text: string, sectionIndex: number, start: number): SourceSentence {
  return { text, startOffset: start, endOffset: start + text.length, range: null, sectionIndex, sectionSentenceIndex: 0 };
}

describe("coalesceShortTtsSentences", () => {
  test("joins short neighbours up to the longest length, never across sections", () => {
    const a79 = "a".repeat(78) + ".";
    const b160 = "b".repeat(159) + ".";
    const input = [sentence(a79, 0, 0), sentence(b160, 0, 80), sentence("Next.", 0, 241), sentence("Tail.", 0, 247), sentence("Other.", 1, 0)];
    const out = coalesceShortTtsSentences(input);
    expect(out.map((s) => [s.text.length, s.sectionIndex, s.sectionSentenceIndex, s.startOffset, s.endOffset])).toEqual([
      [240, 0, 0, 0, 240],
      [11, 0, 1, 241, 252],
      [6, 1, 0, 0, 6],
    ]);
    expect(out[1].text).toBe("Next. Tail.");
    // The input list is left as it was.
    expect(input[0].text).toBe(a79);
  });

  test("only Kitten and Supertonic merge", () => {
    const list = [sentence("Hi.", 0, 0), sentence("Yes.", 0, 4)];
    expect(prepareDownloadedTtsSentences(list, "kitten_mini_en_v0_8").map((s) => s.text)).toEqual(["Hi. Yes."]);
    expect(prepareDownloadedTtsSentences(list, "supertonic_3_int8")).toHaveLength(1);
    expect(prepareDownloadedTtsSentences(list, "tavlin_en_35m").map((s) => s.text)).toEqual(["Hi.", "Yes."]);
  });

  test("an 80-character sentence starts a new entry", () => {
    const out = coalesceShortTtsSentences([sentence("x".repeat(80), 0, 0), sentence("y.", 0, 81)]);
    expect(out).toHaveLength(2);
  });
});

describe("ranges and offsets", () => {
  const html = "<p>Mr. Smith <em>went</em> home.</p><p> He slept. Then <b>woke</b>.</p>";

  function body() {
    document.body.innerHTML = html;
    const range = document.createRange();
    range.selectNodeContents(document.body);
    return range;
  }

  test("each sentence's range spans exactly its text across element boundaries", () => {
    const bodyRange = body();
    const text = bodyRange.toString();
    const sentences = findSentenceRanges(segmentTextSentences(text), bodyRange, 4);
    expect(sentences.map((s) => [s.text, s.range?.toString(), s.sectionIndex, s.sectionSentenceIndex])).toEqual([
      ["Mr. Smith went home.", "Mr. Smith went home.", 4, 0],
      ["He slept.", "He slept.", 4, 1],
      ["Then woke.", "Then woke.", 4, 2],
    ]);
    const merged = coalesceShortTtsSentences(sentences);
    expect(merged[0].range?.toString()).toBe("Mr. Smith went home. He slept. Then woke.");
  });

  test("a point inside the body maps to its text offset; a point outside gives null", () => {
    const bodyRange = body();
    const em = document.querySelector("em")!.firstChild!;
    expect(getTextOffsetWithinRange(bodyRange, em, 2)).toBe("Mr. Smith we".length);
    const inner = document.createRange();
    inner.selectNodeContents(document.querySelector("em")!);
    expect(getTextOffsetWithinRange(inner, document.querySelector("b")!.firstChild!, 0)).toBeNull();
  });

  test("offset lookups", () => {
    const list = segmentTextSentences("One two. Three four. Five.");
    expect(findSentenceIndexAtOrAfter([], 5)).toBe(0);
    expect(findSentenceIndexAtOrAfter(list, 3)).toBe(1);
    expect(findSentenceIndexAtOrAfter(list, 25)).toBe(2);
    expect(findSentenceIndexAtOrAfter(list, 99)).toBe(2);
    expect(findSentenceIndexContaining(list, 3)).toBe(0);
    expect(findSentenceIndexContaining(list, 8)).toBe(1);
  });
});

test("order keys sort like book positions", () => {
  expect(createSourceOrderKey({ sectionIndex: 3, startOffset: 12, endOffset: 40 })).toBe("00000003:0000000000000012:0000000000000040");
  const keys = [
    { sectionIndex: 2, startOffset: 0, endOffset: 5 },
    { sectionIndex: 1, startOffset: 100, endOffset: 120 },
    { sectionIndex: 1, startOffset: 9, endOffset: 20 },
  ].map(createSourceOrderKey);
  expect([...keys].sort()).toEqual([keys[2], keys[1], keys[0]]);
});

describe("hashes (FNV-1a 64)", () => {
  test("text over UTF-8", () => {
    expect(hashTtsText("")).toBe("cbf29ce484222325");
    expect(hashTtsText("a")).toBe("af63dc4c8601ec8c");
    expect(hashTtsText("foobar")).toBe("85944171f73967e8");
  });

  test("PCM over low byte then high byte of each sample", () => {
    const samples = Int16Array.from([0, 1, -1, 32767, -32768, 12345, -4321]);
    let h = 14695981039346656037n;
    for (const s of samples) {
      for (const b of [s & 0xff, (s >> 8) & 0xff]) h = ((h ^ BigInt(b)) * 1099511628211n) & ((1n << 64n) - 1n);
    }
    expect(hashPcm16(samples)).toBe(h.toString(16).padStart(16, "0"));
    expect(hashPcm16(new Int16Array(0))).toBe("cbf29ce484222325");
  });
});
