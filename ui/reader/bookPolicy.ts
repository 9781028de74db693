// The policy every document of a book is shown under. A section is a blob
// document of the page and inherits the page's policy, which admits remote
// images and fonts for the page's own needs; a remote image in a chapter
// would tell the book's server when the book is read. So each markup
// document of the book carries a stricter policy of its own, the first
// element of its head, put there before foliate-js makes its blob URL: the
// book's own resources (blob: URLs made from the archive) and data: URLs,
// inline styles, and the reader's fonts from the program itself; links that
// only ask for a connection ahead, which no policy governs, are dropped.
// Whether the section's frame may go elsewhere at all is the page's
// policy's to say.
//
//   guardBookDocuments(book);   // after openEpubBook, before the view opens it

const HTML_NS = "http://www.w3.org/1999/xhtml";

/** The policy of a book's documents; `fontOrigins` are extra origins the reader's font style sheets name. */
export function bookDocumentPolicy(fontOrigins: readonly string[] = []): string {
  const fonts = ["'self'", "blob:", "data:", ...fontOrigins].join(" ");
  return [
    "default-src 'none'",
    "img-src blob: data:",
    "media-src blob: data:",
    "style-src 'unsafe-inline' blob: data:",
    `font-src ${fonts}`,
    "frame-src blob:",
    "form-action 'none'",
  ].join("; ");
}

/** How the web view would read a resource of this type: as which kind of markup document, or not at all. */
function markupKind(type: string): DOMParserSupportedType | null {
  const essence = type.split(";")[0].trim().toLowerCase();
  if (essence === "text/html") return "text/html";
  if (essence === "application/xhtml+xml") return "application/xhtml+xml";
  if (essence === "image/svg+xml") return "image/svg+xml";
  if (essence === "text/xml" || essence === "application/xml" || essence.endsWith("+xml")) return "application/xml";
  return null;
}

const parseFailed = (doc: Document) => doc.getElementsByTagNameNS("*", "parsererror").length > 0;

/**
 * The document's text with the policy as the first element of its head (a
 * head made first child of the root where there is none: an SVG or other XML
 * document gets an XHTML head the renderer ignores and the policy still
 * reads). A document that does not parse becomes an empty page: the web view
 * would otherwise show what precedes the error, loads included.
 */
export function withBookPolicy(text: string, type: string, policy: string): { data: string; type: string } {
  const kind = markupKind(type);
  if (!kind) return { data: text, type };
  const doc = new DOMParser().parseFromString(text, kind);
  const root = doc.documentElement;
  if (!root || (kind !== "text/html" && parseFailed(doc))) {
    const empty = `<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="${policy}"></head><body></body></html>`;
    return { data: empty, type: "text/html" };
  }
  // The HTML parser always makes a head; elsewhere an XHTML head counts
  // only as the root's first element, so nothing can load before it.
  let head: Element | null = kind === "text/html" ? doc.head : root.firstElementChild;
  if (!head || head.namespaceURI !== HTML_NS || head.localName !== "head") {
    head = doc.createElementNS(HTML_NS, "head");
    root.insertBefore(head, root.firstChild);
  }
  // Opening a connection ahead is no load the policy governs: the web view
  // connects to a preconnect link's host whatever the policy says.
  for (const link of Array.from(doc.getElementsByTagNameNS(HTML_NS, "link"))) {
    const rel = (link.getAttribute("rel") ?? "").toLowerCase().split(/\s+/);
    if (rel.includes("preconnect") || rel.includes("dns-prefetch")) link.remove();
  }
  const meta = doc.createElementNS(HTML_NS, "meta");
  meta.setAttribute("http-equiv", "Content-Security-Policy");
  meta.setAttribute("content", policy);
  head.insertBefore(meta, head.firstChild);
  return { data: new XMLSerializer().serializeToString(doc), type };
}

interface DataDetail {
  data: unknown;
  type: unknown;
  readonly name?: string;
}

async function asText(data: unknown): Promise<string | null> {
  const value = await data;
  if (typeof value === "string") return value;
  if (value instanceof Blob) return value.text();
  return null;
}

/** The origin of the configured font style-sheet service, when it is an outside one. */
export function fontServiceOrigins(stylesheetBase: string): string[] {
  try {
    const url = new URL(stylesheetBase);
    return url.protocol === "https:" || url.protocol === "http:" ? [url.origin] : [];
  } catch {
    return [];
  }
}

/** Puts the policy into each markup document foliate-js loads from the book, before its blob URL is made. */
export function guardBookDocuments(book: object, policy: string = bookDocumentPolicy()): void {
  const target = (book as { transformTarget?: EventTarget }).transformTarget;
  if (!target) throw new Error("the book offers no way to guard its documents");
  target.addEventListener("data", (event) => {
    const detail = (event as CustomEvent<DataDetail>).detail;
    // An earlier listener (the SVG page wrapper) may have made the type a promise.
    if (typeof detail.type === "string" && !markupKind(detail.type)) return;
    const given = { data: detail.data, type: detail.type };
    const loaded = Promise.resolve(given.type).then(async (value) => {
      const type = typeof value === "string" ? value : "";
      if (!markupKind(type)) return { data: await given.data, type: value };
      const text = await asText(given.data);
      return text === null ? null : withBookPolicy(text, type, policy);
    });
    detail.data = loaded.then((r) => (r ? r.data : ""));
    // foliate-js waits for the data first: a failed load fails there.
    detail.type = loaded.then(
      (r) => (r ? r.type : "text/plain"),
      () => "text/plain",
    );
  });
}
