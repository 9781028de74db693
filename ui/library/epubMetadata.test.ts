// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
// @ts-ignore -- the fixture builder is plain JavaScript
import { buildEpub, epubFixtures } from "../../tools/fixtures/epub.mjs";
// @ts-ignore -- the fixture builders are plain JavaScript
import { deepChapterEpub } from "../../tools/fixtures/hostile-epub.mjs";
import { BookRefusedError } from "../common";
import { generateContentKey } from "./contentKey";
import { parseEpubMetadata } from "./epubMetadata";
import { useBookTestEnvironment } from "../tests/bookTestEnvironment";

type Fixture = { name: string; bytes: Uint8Array; broken?: string };
const fixture = (name: string) => (epubFixtures() as Fixture[]).find((f) => f.name === name)!.bytes;
const book = (extra: object) =>
  buildEpub({ identifiers: ["urn:uuid:00000000-0000-4000-8000-000000000001"], title: "T", authors: ["A"], chapters: [{ id: "c1", title: "One", body: "<p>x</p>" }], ...extra });

useBookTestEnvironment();

describe("parseEpubMetadata", () => {
  test("reads title, authors, language, identifier and cover", async () => {
    const parsed = await parseEpubMetadata(fixture("long-watch.epub"));
    expect(parsed.metadata).toMatchObject({ title: "A Long Watch", author: "Ada Fixture, Ben Example", language: "en" });
    expect(parsed.contentKey).toBe("urn:uuid:0b7c9a1e-2f3d-4e5f-8a9b-c0d1e2f3a4b5");
    expect(parsed.cover).toBeNull();
    const withCover = await parseEpubMetadata(fixture("lighthouse.epub"));
    expect(withCover.cover?.type).toBe("image/png");
    expect(withCover.coverUrl).toBe("blob:cover");
  });

  test("an identifier with line breaks and runs of blanks gets single blanks", async () => {
    const parsed = await parseEpubMetadata(book({ identifiers: ["\n  urn:isbn:978   0000\t0002  \n"] }));
    expect(parsed.contentKey).toBe("urn:isbn:978 0000 0002");
  });

  test("a book without identifier gets the digest of its bytes", async () => {
    const bytes = book({ identifiers: [" "] });
    const parsed = await parseEpubMetadata(bytes);
    expect(parsed.metadata.identifier).toBeUndefined();
    expect(parsed.contentKey).toBe(await generateContentKey(bytes));
  });

  test("the import reads every chapter and refuses one past a limit; listing the library reads the package only", async () => {
    const deep = deepChapterEpub({ depth: 5_000 });
    await expect(parseEpubMetadata(deep, { checkDocuments: true })).rejects.toBeInstanceOf(BookRefusedError);
    expect((await parseEpubMetadata(deep)).metadata.title).toBe("Deep Chapter");
  });

  test.each([
    ["not-a-zip.epub", "the file is not an EPUB: it is not a complete zip archive ("],
    ["no-container.epub", "the file is not an EPUB: it has no META-INF/container.xml naming its contents"],
  ])("%s is refused with its reason", async (name, reason) => {
    const error = await parseEpubMetadata(fixture(name)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BookRefusedError);
    expect((error as Error).message.startsWith(reason), (error as Error).message).toBe(true);
  });
});
