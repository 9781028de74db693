// Headings and captions stay with what follows them in the paginated view.
// The web view keeps a box whole when asked (`break-inside: avoid`) but in
// columns it ignores `break-after: avoid`; so each such block is marked when
// its section loads, and the book's style sheet (themeCss.ts) gives it an
// invisible tail as tall as the first lines after it, overlapping them, inside
// a box that is kept whole: when the block and those lines do not fit at the
// foot of a page, the block moves on to the next page with them.
//
// Marked: headings; labels, the paragraphs books make of a titled block's
// title ("Table 3.1. ...", "NOTE ...", "Example 5.2. ..."), written all in
// bold; and, whole, tables that have a caption or at most three rows (a
// note set as a table, its label in the first row).

/** On a block kept with what follows: 1, or up to 3 when headings, labels or a table follow it at once. */
export const KEEP_ATTRIBUTE = "data-pelio-keep";
/** On a table kept whole. */
export const WHOLE_ATTRIBUTE = "data-pelio-whole";
const MAX_CHAIN = 3;
const LABEL_MAX_CHARS = 200;
const SMALL_TABLE_ROWS = 3;
const HEADINGS = "h1, h2, h3, h4, h5, h6";

const text = (node: Node) => (node.textContent ?? "").trim();

/** A paragraph written all in one bold run: the title of the block after it. */
function isLabel(el: Element): boolean {
  if ((el.localName !== "p" && el.localName !== "div") || el.children.length > 8) return false;
  const all = text(el);
  if (all === "" || all.length > LABEL_MAX_CHARS) return false;
  const bold = [...el.children].filter((child) => text(child) !== "");
  if (bold.length !== 1 || !/^(strong|b)$/.test(bold[0].localName)) return false;
  if (text(bold[0]) !== all) return false;
  // A caption under a figure belongs to the figure, not to what follows.
  const before = el.previousElementSibling;
  return !(before && text(before) === "" && before.querySelector("img, svg, image, video") !== null);
}

// Books put index anchors in paragraphs of their own; they show nothing.
const showsNothing = (el: Element) => text(el) === "" && el.querySelector("img, svg, video, object, table, hr") === null && !/^(img|svg|video|object|table|hr)$/.test(el.localName);

const WRAPPERS = /^(section|div|article|aside|header|hgroup)$/;

function shownFrom(el: Element | null): Element | null {
  while (el && showsNothing(el)) el = el.nextElementSibling;
  return el;
}

/** The block shown right after `el`: its next sibling, or that one's first block when it wraps others (a section after its parent's heading). */
function nextShown(el: Element): Element | null {
  let next = shownFrom(el.nextElementSibling);
  for (let inner = next && WRAPPERS.test(next.localName) ? shownFrom(next.firstElementChild) : null; inner; inner = WRAPPERS.test(inner.localName) ? shownFrom(inner.firstElementChild) : null) {
    next = inner;
  }
  return next;
}

function keptWithNext(el: Element, win: Window): boolean {
  if (!el.matches(HEADINGS) && !isLabel(el)) return false;
  // Only blocks in the flow: a run-in heading or a floated one has no foot of its own.
  const style = win.getComputedStyle(el);
  const float = style.float || "none";
  const position = style.position || "static";
  return (style.display === "block" || style.display === "list-item") && float === "none" && (position === "static" || position === "relative");
}

/** Marks a section's headings, labels and small tables; gives how many blocks were marked. */
export function markKeepTogether(doc: Document): number {
  const win = doc.defaultView;
  if (!win || !doc.body) return 0;
  let marked = 0;
  const candidates = doc.body.querySelectorAll(`${HEADINGS}, p, div`);
  const kept = new Set<Element>();
  for (const el of candidates) if (keptWithNext(el, win)) kept.add(el);
  for (const el of kept) {
    let chain = 1;
    let next = nextShown(el);
    for (; next && kept.has(next) && chain < MAX_CHAIN; next = nextShown(next)) chain++;
    // A table's first row is never split, and it is often taller than two lines.
    if (next?.localName === "table" && chain < MAX_CHAIN) chain++;
    el.setAttribute(KEEP_ATTRIBUTE, String(chain));
    marked++;
  }
  for (const table of doc.body.querySelectorAll("table")) {
    const rows = (table as HTMLTableElement).rows?.length ?? 0;
    if (table.querySelector(":scope > caption") || (rows > 0 && rows <= SMALL_TABLE_ROWS)) table.setAttribute(WHOLE_ATTRIBUTE, "");
  }
  return marked;
}
