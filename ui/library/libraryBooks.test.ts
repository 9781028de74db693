import { expect, test } from "vitest";
import { countOwnBooks, mergeLibraryBooks, type LibraryBook } from "./libraryBooks";
import { filterLibraryBooks, getBookAccent, getHomeShelves, sortLibraryBooks } from "./search";
import { STARTER_BOOK_IDENTIFIER } from "./starterBook";

const book = (id: string, extra: Partial<LibraryBook> = {}): LibraryBook => ({
  id,
  source: "local",
  title: id,
  author: "Someone",
  coverUrl: null,
  addedAt: 0,
  filename: id,
  ...extra,
});

test("search ignores case, accents and surrounding blanks, over title and author", () => {
  const books = [book("a", { title: "Le Café" }), book("b", { title: "A Short Story" }), book("c", { title: "X", author: "Zoë Exemple" })];
  expect(filterLibraryBooks(books, "cafe").map((b) => b.id)).toEqual(["a"]);
  expect(filterLibraryBooks(books, "  STORY ").map((b) => b.id)).toEqual(["b"]);
  expect(filterLibraryBooks(books, "zoe").map((b) => b.id)).toEqual(["c"]);
  expect(filterLibraryBooks(books, "   ")).toBe(books);
});

test("sorting by title is stable and folds case and accents; recent puts the newest first", () => {
  const books = [book("1", { title: "apple", addedAt: 5 }), book("2", { title: "Banana", addedAt: 9 }), book("3", { title: "Apple", addedAt: 1 }), book("4", { title: "Àpple", addedAt: 7 })];
  expect(sortLibraryBooks(books, "title").map((b) => b.id)).toEqual(["1", "3", "4", "2"]);
  expect(sortLibraryBooks(books, "recent").map((b) => b.id)).toEqual(["2", "4", "1", "3"]);
  expect(books.map((b) => b.id)).toEqual(["1", "2", "3", "4"]);
});

test("home shelves: continue reading only with a position, 12 recent, 8 in the library", () => {
  const twenty = Array.from({ length: 20 }, (_, i) => book(`b${i}`, { addedAt: i, location: i % 5 === 0 ? `epubcfi(/6/${i})` : null }));
  const shelves = getHomeShelves(twenty);
  expect(shelves.recentlyAdded.map((b) => b.id)).toEqual(Array.from({ length: 12 }, (_, i) => `b${19 - i}`));
  expect(shelves.library).toHaveLength(8);
  expect(shelves.continueReading.map((b) => b.id)).toEqual(["b15", "b10", "b5", "b0"]);
  expect(getHomeShelves([book("x")]).continueReading).toEqual([]);
});

test("accents follow the sum of the id's code units", () => {
  expect(getBookAccent("")).toEqual({ deep: "#183f3a", light: "#58b9a6" });
  expect(getBookAccent("a")).toEqual({ deep: "#5a2f2f", light: "#d27b6d" }); // 97 % 6 = 1
  expect(getBookAccent("ab")).toEqual({ deep: "#23364f", light: "#7596c5" }); // 195 % 6 = 3
});

test("an uploaded book is listed once, as the cloud entry with its local file", () => {
  const cloud = [book("rec1", { source: "cloud", storagePath: "u/books/rec1/2024-01-01-00-00-00_A.epub", contentKey: "k", title: "A" })];
  const local = [book("2024-01-01-00-00-00_A.epub", { contentKey: "k", title: "A", location: "epubcfi(/6/2)" })];
  const merged = mergeLibraryBooks(cloud, local);
  expect(merged).toHaveLength(1);
  expect(merged[0]).toMatchObject({ id: "rec1", localFilename: "2024-01-01-00-00-00_A.epub", location: "epubcfi(/6/2)" });
});

test("same identifier and title merge; different titles stay apart", () => {
  const local = [book("x.epub", { contentKey: "id", title: "Same", addedAt: 2 }), book("y.epub", { contentKey: "id", title: "same ", addedAt: 1 }), book("z.epub", { contentKey: "id", title: "Other" })];
  expect(mergeLibraryBooks([], local).map((b) => b.id)).toEqual(["y.epub", "z.epub"]);
});

test("the starter book counts only once it has been read", () => {
  const starter = book("s.epub", { contentKey: STARTER_BOOK_IDENTIFIER });
  expect(countOwnBooks([starter, book("a")])).toBe(1);
  expect(countOwnBooks([{ ...starter, location: "epubcfi(/6/4)" }, book("a")])).toBe(2);
});
