import { expect, test } from "vitest";
import { getImportFilename, libraryFilename, sanitizeFilename, stampTime } from "./importName";

const at = new Date(2024, 2, 5, 21, 7, 44);

test.each<[string, string, string | null, string, string]>([
  ["Windows path with escapes", "C:\\Books\\A%20B.EPUB", null, "A B.EPUB", "2024-03-05-21-07-44_A_B.epub"],
  ["content URI without a dot uses the title", "content://media/docs/1234", "Émile", "Émile.epub", "2024-03-05-21-07-44__mile.epub"],
  ["no dot and no title", "content://x/y", null, "book.epub", "2024-03-05-21-07-44_book.epub"],
  ["bad escape kept as it is", "/tmp/100%.epub", null, "100%.epub", "2024-03-05-21-07-44_100_.epub"],
  ["other extension gets .epub", "/tmp/notes.txt", null, "notes.txt.epub", "2024-03-05-21-07-44_notes.txt.epub"],
  ["parentheses and blanks", "/home/u/My Book (2).epub", null, "My Book (2).epub", "2024-03-05-21-07-44_My_Book__2_.epub"],
])("%s", (_name, path, title, importName, library) => {
  expect(getImportFilename(path, title)).toBe(importName);
  expect(libraryFilename(importName, at)).toBe(library);
});

test("sanitising replaces each character on its own", () => {
  expect(sanitizeFilename("a—b c.epub")).toBe("a_b_c.epub");
  expect(sanitizeFilename("😀.epub")).toBe("_.epub");
});

test("the stamp reads back as local time", () => {
  expect(stampTime("2024-03-05-21-07-44_A.epub")).toBe(at.getTime());
  expect(stampTime("A.epub")).toBeNull();
});
