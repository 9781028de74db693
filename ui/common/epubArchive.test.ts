// @vitest-environment jsdom
import { describe, expect, test, vi } from "vitest";
// @ts-ignore -- the fixture builders are plain JavaScript
import { buildEpub, epubFixtures } from "../../tools/fixtures/epub.mjs";
// @ts-ignore -- the fixture builders are plain JavaScript
import { coverBombEpub, deepChapterEpub, deepScriptEpub, entityEpub, hugeChapterEpub, imageBombEpub, manyChaptersEpub, markupNameEpub, svgFirstPageEpub, zipBombEpub } from "../../tools/fixtures/hostile-epub.mjs";
import { BookRefusedError, EPUB_LIMITS, checkBookDocuments, openEpubArchive, openEpubBook, statedFileCount, type EpubLimits } from "./epubArchive";
import { useBookTestEnvironment } from "../tests/bookTestEnvironment";

const MiB = 1024 * 1024;
type Fixture = { name: string; bytes: Uint8Array };
const fixture = (name: string) => (epubFixtures() as Fixture[]).find((f) => f.name === name)!.bytes;

useBookTestEnvironment();

/** Opens the book and reads every document, as an import does. */
async function importCheck(bytes: Uint8Array, limits: EpubLimits = EPUB_LIMITS) {
  const archive = await openEpubArchive(bytes, { limits });
  try {
    const book = await openEpubBook(archive);
    await checkBookDocuments(archive, book);
    return book;
  } finally {
    archive.close();
  }
}

const paragraphs = (n: number) =>
  Array.from({ length: n }, (_, i) => `<p>Paragraph ${i}: ${Math.sin(i).toString(36)} ${Math.cos(i * 7).toString(36)}</p>`).join("\n");
const book = (body: string, deflate = false) =>
  buildEpub({ identifiers: ["urn:uuid:00000000-0000-4000-8000-0000000000aa"], title: "T", chapters: [{ id: "c1", title: "One", body, deflate }] });

describe("the EPUB archive", () => {
  test("real books open and every document passes", async () => {
    for (const name of ["lighthouse.epub", "long-watch.epub", "ecoute-la-mer.epub"]) {
      const opened = await importCheck(fixture(name));
      expect(opened.sections.length, name).toBeGreaterThan(0);
    }
    // A chapter at the depth limit (html, body and section hold the rest), and
    // a 2 MB chapter of varied text.
    await importCheck(deepChapterEpub({ depth: EPUB_LIMITS.depth - 3 }));
    await importCheck(book(paragraphs(40_000), true));
  }, 20_000);

  test("an SVG page of 600 x 900 and pictures just under the pixel limit pass", async () => {
    await importCheck(svgFirstPageEpub());
    for (const format of ["png", "jpeg", "gif", "webp-extended", "bmp", "svg"]) await importCheck(imageBombEpub({ format, width: 5000, height: 8000 }));
  }, 20_000);

  const small = { ...EPUB_LIMITS, totalBytes: 8 * MiB, entryBytes: 2 * MiB, documentBytes: 1 * MiB };
  type Refusal = [string, () => Uint8Array, EpubLimits, string];
  test.each<Refusal>([
    ["the whole book unpacked", () => zipBombEpub({ inflatedBytes: 9 * MiB }), small, "the book unpacks to more than 8 MB"],
    ["one file unpacked", () => zipBombEpub({ inflatedBytes: 3 * MiB }), small, "a file in the book unpacks to more than 2 MB (OEBPS/ch1.xhtml)"],
    ["a chapter", () => hugeChapterEpub({ chapterBytes: 1.5 * MiB }), small, "a chapter is larger than 1 MB (OEBPS/ch1.xhtml)"],
    ["the packing ratio", () => zipBombEpub({ inflatedBytes: 8 * MiB }), EPUB_LIMITS, "a file in the book unpacks to more than 100 times its packed size (OEBPS/ch1.xhtml)"],
    ["the nesting", () => deepChapterEpub({ depth: 100_000 }), EPUB_LIMITS, "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
    ["a size the zip understates", () => zipBombEpub({ inflatedBytes: 64 * MiB, declaredBytes: 1000 }), EPUB_LIMITS, "a file in the book unpacks to more than its stated size (OEBPS/ch1.xhtml)"],
    ["the number of files", () => manyChaptersEpub({ count: 30 }), { ...EPUB_LIMITS, files: 20 }, "the book holds more than 20 files (34)"],
    ["entities (a billion laughs)", () => entityEpub(), EPUB_LIMITS, "a chapter declares entities of its own, which no book needs (OEBPS/ch1.xhtml)"],
    ["entities (a chain 2000 deep)", () => entityEpub({ chain: 2000 }), EPUB_LIMITS, "a chapter declares entities of its own, which no book needs (OEBPS/ch1.xhtml)"],
    ["the nesting inside a stored script", () => deepScriptEpub(), EPUB_LIMITS, "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
    ["the nesting inside a compressed script", () => deepScriptEpub({ depth: 5000, deflate: true }), EPUB_LIMITS, "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
    ["the cover's pixels", () => coverBombEpub(), EPUB_LIMITS, "an image in the book is larger than 40 megapixels (OEBPS/cover.png is 100000 × 100000 pixels)"],
    ...["png", "jpeg", "gif", "webp", "webp-lossless", "webp-extended", "bmp", "svg"].map(
      (format) =>
        [
          `the pixels of a ${format} image`,
          () => imageBombEpub({ format, width: 16_000, height: 16_000 }),
          EPUB_LIMITS,
          `an image in the book is larger than 40 megapixels (OEBPS/bomb.${format.replace(/-.*/, "")} is 16000 × 16000 pixels)`,
        ] as Refusal,
    ),
  ])("refuses a book past the limit of %s", async (_, make, limits, reason) => {
    const error = await importCheck(make(), limits).then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(BookRefusedError);
    expect((error as Error).message).toBe(reason);
  });

  test("a refusal names the file as it is written, cut when long; a name that is markup is no reason to refuse", async () => {
    const deep = "<div>".repeat(300) + "</div>".repeat(300);
    const markup = '<img src=x onerror=alert(1)>.xhtml';
    await expect(importCheck(markupNameEpub({ file: markup, body: deep }))).rejects.toThrow(`a chapter is nested more than 256 levels deep (OEBPS/${markup})`);
    const long = `${"<b>".repeat(100)}.xhtml`;
    await expect(importCheck(markupNameEpub({ file: long, body: deep }))).rejects.toThrow(`deep (${`OEBPS/${long}`.slice(0, 100)}…)`);
    expect((await importCheck(markupNameEpub({ file: markup }))).sections.length).toBe(1);
  });

  test("the number of files is read from the zip's end record, the 64-bit one included", () => {
    expect(statedFileCount(manyChaptersEpub({ count: 30 }))).toBe(34);
    expect(statedFileCount(new Uint8Array(100))).toBeNull();
    const zip64 = new DataView(new ArrayBuffer(56 + 20 + 22));
    zip64.setUint32(0, 0x06064b50, true);
    zip64.setBigUint64(32, 20_000n, true);
    zip64.setUint32(56, 0x07064b50, true);
    zip64.setBigUint64(56 + 8, 0n, true);
    zip64.setUint32(76, 0x06054b50, true);
    zip64.setUint16(76 + 10, 0xffff, true);
    expect(statedFileCount(new Uint8Array(zip64.buffer))).toBe(20_000);
  });

  test("an entry that lies about its size stops unpacking near the lie, not at the end of the stream", async () => {
    const archive = await openEpubArchive(zipBombEpub({ inflatedBytes: 256 * MiB, declaredBytes: 100 }));
    const before = process.memoryUsage().arrayBuffers;
    await expect(archive.loadBlob("OEBPS/ch1.xhtml")).rejects.toThrow("unpacks to more than its stated size");
    expect(process.memoryUsage().arrayBuffers - before).toBeLessThan(128 * MiB);
    archive.close();
  });

  test("the reader's loader checks each document it hands out and tells of each refusal", async () => {
    const refused: string[] = [];
    const archive = await openEpubArchive(deepChapterEpub({ depth: 1000 }), { onRefused: (e) => refused.push(e.message) });
    const opened = await openEpubBook(archive); // the package and navigation are fine
    expect(opened.metadata.title).toBe("Deep Chapter");
    await expect(archive.loadText("OEBPS/ch1.xhtml")).rejects.toThrow("nested more than 256 levels");
    expect(refused).toEqual(["a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"]);
    expect(archive.loadText("OEBPS/missing.xhtml")).toBeNull();
    expect(archive.getSize("OEBPS/ch1.xhtml")).toBeGreaterThan(1000 * 5);
    archive.close();
  });
});

describe("images beyond the limit in the reader", () => {
  test("are left out as empty images, told to the console and not refused, so the rest of the book reads", async () => {
    const refused: string[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const format of ["png", "svg"]) {
      const archive = await openEpubArchive(imageBombEpub({ format }), { oversizedImages: "leave out", onRefused: (e) => refused.push(e.message) });
      await openEpubBook(archive);
      const name = `OEBPS/bomb.${format}`;
      if (format === "svg") expect(await archive.loadText(name)).not.toContain("100000");
      else expect((await archive.loadBlob(name, "image/png"))!.size).toBe(0);
      expect(await archive.loadText("OEBPS/ch1.xhtml")).toContain("a picture");
      archive.close();
    }
    expect(refused).toEqual([]);
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      "Left out an image larger than 40 megapixels (OEBPS/bomb.png is 100000 × 100000 pixels)",
      "Left out an image larger than 40 megapixels (OEBPS/bomb.svg is 100000 × 100000 pixels)",
    ]);
    warn.mockRestore();
  });

  test("a cover handed out as a blob is checked whatever its format", async () => {
    const archive = await openEpubArchive(imageBombEpub({ format: "svg" }));
    await expect(archive.loadBlob("OEBPS/bomb.svg")).rejects.toThrow("is 100000 × 100000 pixels");
    archive.close();
  });
});
