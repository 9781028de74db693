import { describe, expect, it } from "vitest";
import { filenameMatchesCandidate, formatBytes, getDefaultSort, getSortOptions, sanitizeFilename } from "./format";
import { isBookInLibrary, type LibraryView } from "./inLibrary";

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [-1, "0 B"],
    [NaN, "0 B"],
    [Infinity, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [2_097_152, "2.0 MB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("%d bytes read %j", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("file names", () => {
  it.each([
    ["My Book (1).epub", "My_Book__1_.epub"],
    ["moby-dick_v2.EPUB", "moby-dick_v2.EPUB"],
    ["../../etc/passwd", ".._.._etc_passwd"],
    ["Écoute.epub", "_coute.epub"],
  ])("%j is stored as %j", (name, stored) => expect(sanitizeFilename(name)).toBe(stored));

  it.each([
    ["2025-01-02-03-04-05_moby-dick.epub", "moby-dick.epub", true],
    ["moby-dick.epub", "moby-dick.epub", true],
    ["2025-01-02-03-04-05_big-moby-dick.epub", "moby-dick.epub", false],
    ["2025-01-02-03-04-05_moby_dick.epub", "moby dick.epub", false],
    ["", "a.epub", false],
    ["a.epub", "", false],
  ])("%j matches %j: %j", (existing, candidate, matches) => expect(filenameMatchesCandidate(existing, candidate)).toBe(matches));
});

describe("sort choices", () => {
  it("takes string options as value and label, objects as they are, the first as default", () => {
    const catalog = { id: "c", type: "book" as const, name: "C", extra: [{ name: "sort", options: ["title", { value: "newest", label: "Newest" }] }] };
    expect(getSortOptions(catalog)).toEqual([{ value: "title", label: "title" }, { value: "newest", label: "Newest" }]);
    expect(getDefaultSort(catalog)).toBe("title");
    expect(getDefaultSort({ ...catalog, extra: [{ name: "search" }] })).toBe("");
  });
});

describe("books already in the library", () => {
  const book = { id: "moby", title: "Moby Dick", contentKey: "urn:moby", downloadHint: { filename: "moby-dick.epub" } };
  const none: LibraryView = { addedKeys: new Set(), localBooks: [], cloudBooks: [] };

  it.each<[string, Partial<LibraryView>, typeof book | Partial<typeof book>]>([
    ["added on this screen", { addedKeys: new Set(["src:moby"]) }, { id: "moby", title: "Moby Dick" }],
    ["a local book with its content key", { localBooks: [{ filename: "2025-01-01-00-00-00_other.epub", contentKey: "urn:moby" }] }, book],
    ["a local file named after its hint", { localBooks: [{ filename: "2025-01-02-03-04-05_moby-dick.epub" }] }, book],
    ["a cloud record with its content key", { cloudBooks: [{ key: "urn:moby" }] }, book],
    ["a cloud record with its file name", { cloudBooks: [{ originalFilename: "moby-dick.epub" }] }, book],
    ["a cloud file named after its hint", { cloudBooks: [{ storagePath: "user/books/id/2025-01-02-03-04-05_moby-dick.epub" }] }, book],
  ])("is found when %s", (_, view, b) => expect(isBookInLibrary("src:moby", { id: "moby", title: "Moby Dick", ...b }, { ...none, ...view })).toBe(true));

  it.each<[string, Partial<LibraryView>, object]>([
    ["nothing matches", { localBooks: [{ filename: "2025-01-02-03-04-05_whale.epub", contentKey: "urn:whale" }], cloudBooks: [{ key: "urn:whale", storagePath: "u/books/i/whale.epub" }] }, book],
    ["a hint with a blank never matches a stored name", { localBooks: [{ filename: "2025-01-02-03-04-05_moby_dick.epub" }] }, { downloadHint: { filename: "moby dick.epub" }, contentKey: undefined }],
    ["a book without key or hint is known only when added", { localBooks: [{ filename: "moby.epub" }], cloudBooks: [{ key: undefined }] }, { contentKey: undefined, downloadHint: undefined }],
  ])("is not found when %s", (_, view, b) => expect(isBookInLibrary("src:moby", { ...book, ...b }, { ...none, ...view })).toBe(false));
});
