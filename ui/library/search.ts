// Search, sort, shelves and card accents of the library and home views.

export type LibrarySort = "recent" | "title" | "author";

export interface ShelfBook {
  id: string;
  title: string;
  author: string;
  addedAt: number;
  location?: string | null;
}

export function normalizeLibrarySearch(text: string): string {
  return text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").trim().toLocaleLowerCase();
}

export function filterLibraryBooks<B extends ShelfBook>(books: B[], query: string): B[] {
  const needle = normalizeLibrarySearch(query);
  if (!needle) return books;
  return books.filter((b) => normalizeLibrarySearch(`${b.title} ${b.author}`).includes(needle));
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/** A sorted copy; Array.prototype.sort is stable, so equal names keep their order. */
export function sortLibraryBooks<B extends ShelfBook>(books: B[], order: LibrarySort | string): B[] {
  const copy = [...books];
  if (order === "title") return copy.sort((a, b) => collator.compare(a.title, b.title));
  if (order === "author") return copy.sort((a, b) => collator.compare(a.author, b.author));
  return copy.sort((a, b) => b.addedAt - a.addedAt);
}

export function getHomeShelves<B extends ShelfBook>(books: B[]) {
  const recent = sortLibraryBooks(books, "recent");
  return {
    continueReading: recent.filter((b) => !!b.location).slice(0, 8),
    recentlyAdded: recent.slice(0, 12),
    library: recent.slice(0, 8),
  };
}

export const BOOK_ACCENTS: readonly { deep: string; light: string }[] = [
  { deep: "#183f3a", light: "#58b9a6" },
  { deep: "#5a2f2f", light: "#d27b6d" },
  { deep: "#4a4024", light: "#c9ad64" },
  { deep: "#23364f", light: "#7596c5" },
  { deep: "#4a2f48", light: "#b176a9" },
  { deep: "#2f4635", light: "#7ca485" },
];

export function getBookAccent(id: string) {
  let sum = 0;
  for (let i = 0; i < id.length; i++) sum += id.charCodeAt(i);
  return BOOK_ACCENTS[sum % BOOK_ACCENTS.length];
}
