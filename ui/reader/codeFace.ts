// Code in a book (listings, commands, file names) keeps a monospace face
// whatever the reading family is: the book's own when it names a monospace
// family for it, else the face the page ships for code. Elements that need
// the shipped face are marked when their section loads; the book's style
// sheet (themeCss.ts) draws them with it.

/** The elements that hold code. */
export const CODE_ELEMENTS = "pre, code, kbd, samp, tt";
/** The face the page ships for code (one of the reader's font list). */
export const CODE_FONT_FAMILY = "Source Code Pro";
/** Marks a code element drawn in the shipped face. */
export const CODE_FACE_ATTRIBUTE = "data-pelio-code-face";

// Names of monospace families as books and systems call them: "Courier New",
// "DejaVu Sans Mono", "Consolas", "Menlo", "Fira Code", "Lucida Console"...
const MONOSPACE_NAME = /mono|code|courier|consol|menlo|monaco|typewriter|inconsolata|fixedsys|terminal/i;

/**
 * Whether a computed `font-family` list names a monospace family of its own
 * first. The bare generic "monospace" is the web view's default for code,
 * not the book's choice, so it does not count.
 */
export function namesMonospaceFamily(fontFamily: string): boolean {
  const first = fontFamily.split(",")[0]?.trim().replace(/^["']|["']$/g, "") ?? "";
  return first !== "" && first.toLowerCase() !== "monospace" && MONOSPACE_NAME.test(first);
}

/** Marks the code elements of a section whose own face is not a named monospace family; gives how many. */
export function markCodeFaces(doc: Document): number {
  const win = doc.defaultView;
  if (!win || !doc.body) return 0;
  let marked = 0;
  for (const el of doc.body.querySelectorAll(CODE_ELEMENTS)) {
    // A marked element already shows the shipped face, which names a monospace family.
    if (!el.hasAttribute(CODE_FACE_ATTRIBUTE) && namesMonospaceFamily(win.getComputedStyle(el).fontFamily)) continue;
    el.setAttribute(CODE_FACE_ATTRIBUTE, "");
    marked++;
  }
  return marked;
}
