// A cloud book's file for reading: the library folder's copy when there is
// one, else the hosted database's stored file, kept in the library folder.
import { db } from "../connected";
import { cacheBook, loadFromCache } from "./bookCache";

/** The download address of a stored file, or null when the database has none. */
export async function storedFileUrl(storagePath: string): Promise<string | null> {
  const { data } = await db.queryOnce({ $files: { $: { where: { path: storagePath }, limit: 1 } } });
  const url = data.$files?.[0]?.url;
  return typeof url === "string" && url ? url : null;
}

export async function loadBookBytes(storagePath: string): Promise<Uint8Array | null> {
  const filename = storagePath.slice(storagePath.lastIndexOf("/") + 1) || "book.epub";
  const local = await loadFromCache(filename);
  if (local) return local;
  const url = await storedFileUrl(storagePath);
  if (!url) return null;
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Book download failed (${response.status})`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  await cacheBook({ filename, data: bytes });
  return bytes;
}
