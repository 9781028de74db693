// Metadata text as the reader page reports it to the root view: white space
// collapsed, lists joined by ", ", language maps and contributor objects read
// by their text members.
const TEXT_VALUE_KEYS = ["name", "value", "text", "label", "title"];
const PREFERRED_LANGUAGE_KEYS = ["en", "en-US", "en-GB", "eng", "und"];
const STRUCTURAL_METADATA_KEYS = new Set(["role", "code", "scheme", "sortAs", "fileAs", "file-as", "position", "href", "type"]);

const joinUnique = (values: (string | undefined)[]) => {
  const seen: string[] = [];
  for (const v of values) if (v !== undefined && !seen.includes(v)) seen.push(v);
  return seen.length ? seen.join(", ") : undefined;
};

export function normalizeMetadataText(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") {
    const text = String(value).replace(/\s+/g, " ").trim();
    return text === "" ? undefined : text;
  }
  if (Array.isArray(value)) return joinUnique(value.map(normalizeMetadataText));
  if (typeof value === "object") {
    const obj = value as Record<string, unknown>;
    for (const key of [...TEXT_VALUE_KEYS, ...PREFERRED_LANGUAGE_KEYS]) {
      const text = key in obj ? normalizeMetadataText(obj[key]) : undefined;
      if (text !== undefined) return text;
    }
    for (const [key, member] of Object.entries(obj)) {
      if (TEXT_VALUE_KEYS.includes(key) || PREFERRED_LANGUAGE_KEYS.includes(key) || STRUCTURAL_METADATA_KEYS.has(key)) continue;
      const text = normalizeMetadataText(member);
      if (text !== undefined) return text;
    }
  }
  return undefined;
}

function contributor(value: unknown): string | undefined {
  if (value && typeof value === "object" && !Array.isArray(value)) {
    const obj = value as Record<string, unknown>;
    for (const key of ["name", "value", "label", "sortAs"]) {
      const text = normalizeMetadataText(obj[key]);
      if (text !== undefined) return text;
    }
  }
  return normalizeMetadataText(value);
}

export function normalizeAuthor(value: unknown): string | undefined {
  return Array.isArray(value) ? joinUnique(value.map(contributor)) : contributor(value);
}
