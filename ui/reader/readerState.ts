// Reader state shared by the root view, the reader page and read-aloud.
import { atom } from "jotai";
import { atomWithStorage, createJSONStorage } from "jotai/utils";

export const readerVisibleAtom = atom(false);
export const currentBookIdAtom = atom<string | null>(null);
export const foliateViewAtom = atom<unknown>(null);
export const showTocPanelAtom = atomWithStorage<boolean>("showTocPanel", false, createJSONStorage<boolean>(() => globalThis.localStorage), { getOnInit: true });
/** True while a book is open and its reader shown. */
export const isReadingBookAtom = atom((get) => get(readerVisibleAtom) && get(currentBookIdAtom) !== null);

/** Bytes of open books by key; the root view keeps one key at a time. */
const openBookBytes = new Map<string, ArrayBuffer | Uint8Array>();
let nextKey = 1;

export function storeOpenBook(bytes: ArrayBuffer | Uint8Array): string {
  const key = `book-${nextKey++}`;
  openBookBytes.set(key, bytes);
  return key;
}
export function openBookData(key: string): ArrayBuffer | Uint8Array | undefined {
  return openBookBytes.get(key);
}
export function dropOpenBook(key: string | null): void {
  if (key) openBookBytes.delete(key);
}
