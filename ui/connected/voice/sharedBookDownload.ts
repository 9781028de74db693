// Downloads a room's shared book from the address the web service gave: a
// plain GET without the service's token. Only an https address is fetched
// (a loopback one too in test builds), and the body is capped, so a bad
// reply can neither reach elsewhere nor fill the memory.
import { isLoopbackAddress } from "../../common";

export const SHARED_BOOK_MAX_BYTES = 200 * 1024 * 1024;
export const DOWNLOAD_FAILED = "Failed to download book";

function allowedAddress(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return true;
  return import.meta.env.MODE === "test" && isLoopbackAddress(address);
}

export async function downloadSharedBook(address: string, maxBytes: number = SHARED_BOOK_MAX_BYTES): Promise<Uint8Array> {
  if (!allowedAddress(address)) throw new Error(`Refused to download a shared book from ${address}: not an https address`);
  const response = await fetch(address, { method: "GET", credentials: "omit" });
  if (!response.ok) throw new Error(DOWNLOAD_FAILED);
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > maxBytes) throw new Error(`The shared book is larger than ${maxBytes} bytes`);
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > maxBytes) {
      void reader.cancel();
      throw new Error(`The shared book is larger than ${maxBytes} bytes`);
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.byteLength;
  }
  return bytes;
}
