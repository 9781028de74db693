// A book's identity across copies and devices: the identifier its EPUB
// reports (cleaned by normalizeMetadataText), else a digest of the file's
// first and last 1,000 bytes and its length.
//
//   const key = normalizeMetadataText(metadata.identifier) ?? (await generateContentKey(bytes));

export const TEXT_VALUE_KEYS = ["name", "value", "text", "label", "title"];
export const PREFERRED_LANGUAGE_KEYS = ["en", "en-US", "en-GB", "eng", "und"];
export const STRUCTURAL_METADATA_KEYS = ["role", "code", "scheme", "sortAs", "fileAs", "file-as", "position", "href", "type"];

const cleanText = (text: string): string | undefined => text.replace(/\s+/g, " ").trim() || undefined;

function joinDistinct(values: (string | undefined)[]): string | undefined {
  const seen: string[] = [];
  for (const v of values) if (v !== undefined && !seen.includes(v)) seen.push(v);
  return seen.length ? seen.join(", ") : undefined;
}

/** Metadata values as foliate-js reports them (text, lists, language maps, contributors) as one clean text. */
export function normalizeMetadataText(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === "string") return cleanText(value);
  if (typeof value === "number" || typeof value === "boolean") return cleanText(String(value));
  if (Array.isArray(value)) return joinDistinct(value.map(normalizeMetadataText));
  if (typeof value === "object") {
    const record = value as Record<string, unknown>;
    const ordered = [...TEXT_VALUE_KEYS, ...PREFERRED_LANGUAGE_KEYS];
    for (const key of ordered) {
      if (!(key in record)) continue;
      const text = normalizeMetadataText(record[key]);
      if (text !== undefined) return text;
    }
    for (const [key, v] of Object.entries(record)) {
      if (ordered.includes(key) || STRUCTURAL_METADATA_KEYS.includes(key)) continue;
      const text = normalizeMetadataText(v);
      if (text !== undefined) return text;
    }
  }
  return undefined;
}

function contributorText(value: unknown): string | undefined {
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    for (const key of ["name", "value", "label", "sortAs"]) {
      const text = normalizeMetadataText(record[key]);
      if (text !== undefined) return text;
    }
  }
  return normalizeMetadataText(value);
}

/** Authors: each contributor by its name, joined by ", " without repeats. */
export function normalizeAuthor(value: unknown): string | undefined {
  if (Array.isArray(value)) return joinDistinct(value.map(contributorText));
  return contributorText(value);
}

const EDGE_BYTES = 1_000;

/** The content key of a book without identifier: 64 lower-case hex digits. */
export async function generateContentKey(bytes: Uint8Array): Promise<string> {
  const head = bytes.subarray(0, Math.min(EDGE_BYTES, bytes.length));
  const tail = bytes.subarray(Math.max(0, bytes.length - EDGE_BYTES));
  const message = new Uint8Array(head.length + tail.length + 4);
  message.set(head, 0);
  message.set(tail, head.length);
  new DataView(message.buffer).setUint32(head.length + tail.length, bytes.length >>> 0, false);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", message));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** A buffer holding exactly the view's bytes (a view may sit inside a larger buffer). */
export function toExactArrayBuffer(view: ArrayBufferView): ArrayBuffer {
  const copy = new Uint8Array(view.byteLength);
  copy.set(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
  return copy.buffer;
}

/** Bytes from what the core or a plug-in answered: raw bytes, a buffer, or a JSON array of numbers. */
export function toBytes(value: ArrayBuffer | ArrayBufferView | number[]): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return Uint8Array.from(value);
}
