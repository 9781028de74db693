// What a book's text document would cost the page's parsers, found by
// scanning its tags without building a document: how deep its elements
// nest, whether its document type declares entities of its own (the way
// to make an XML parser expand a few bytes into gigabytes), and its first
// element, whose attributes give an SVG image's declared size.
//
// XML documents (XHTML, SVG, the package) are counted as the XML parser
// reads them: every start tag that is not self-closed nests, inside
// scripts and style sheets too, and void HTML names do not end themselves.
// That parser stops at the first end tag that does not match; the reader
// then parses the text again as HTML, so the count goes on as HTML does it.
// HTML documents are counted as the HTML parser reads them: void elements
// do not nest, and outside SVG and MathML the text of scripts and style
// sheets is text. Comments, CDATA sections and processing instructions are
// text to both.

const VOID_ELEMENTS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);
const RAW_TEXT_END = new Map([
  ["script", /<\/script/gi],
  ["style", /<\/style/gi],
]);
const FOREIGN_ROOTS = new Set(["svg", "math"]);

const isNameStart = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 58 || c > 127;
const isNameChar = (c: number) => isNameStart(c) || (c >= 48 && c <= 57) || c === 45 || c === 46;

export interface MarkupScan {
  /** The deepest nesting, counted until it passes the limit asked for. */
  depth: number;
  /** A document type with an internal subset: entity declarations of its own. */
  declaresEntities: boolean;
  /** The first element: its name as written and the text of its attributes. */
  root: { name: string; attributes: string } | null;
}

export interface ScanOptions {
  /** Parse as HTML (a text/html document) rather than as XML. */
  html?: boolean;
  /** Stop once the nesting passes this. */
  stopAbove?: number;
}

/** Skips a declaration from its "<!"; answers where it ends and whether a document type there opens an internal subset. */
function declarationEnd(text: string, lt: number): { end: number; subset: boolean } {
  const doctype = text.slice(lt + 2, lt + 9).toUpperCase() === "DOCTYPE";
  let quote = 0;
  for (let j = lt + 2; j < text.length; j++) {
    const ch = text.charCodeAt(j);
    if (quote) {
      if (ch === quote) quote = 0;
    } else if (doctype && (ch === 34 || ch === 39)) {
      quote = ch;
    } else if (ch === 62 /* > */) {
      return { end: j + 1, subset: false };
    } else if (doctype && ch === 91 /* [ */) {
      return { end: text.length, subset: true };
    }
  }
  return { end: text.length, subset: false };
}

function scan(text: string, html: boolean, stopAbove: number): MarkupScan & { mismatchAt: number } {
  const result: MarkupScan & { mismatchAt: number } = { depth: 0, declaresEntities: false, root: null, mismatchAt: -1 };
  // XML: the names of the open elements, to see where the parser would stop.
  const open: string[] = [];
  let depth = 0;
  let foreignBelow = Infinity; // HTML: inside SVG or MathML while depth >= this
  let i = 0;
  const n = text.length;
  const skipPast = (from: number, end: string) => {
    const at = text.indexOf(end, from);
    return at < 0 ? n : at + end.length;
  };
  while (i < n) {
    const lt = text.indexOf("<", i);
    if (lt < 0) break;
    const c = text.charCodeAt(lt + 1);
    if (c === 33 /* ! */) {
      if (text.startsWith("<!--", lt)) i = skipPast(lt + 4, "-->");
      else if (text.startsWith("<![CDATA[", lt)) i = skipPast(lt + 9, "]]>");
      else {
        const declaration = declarationEnd(text, lt);
        if (declaration.subset) {
          result.declaresEntities = true;
          return result;
        }
        i = declaration.end;
      }
      continue;
    }
    if (c === 63 /* ? */) {
      i = skipPast(lt + 2, "?>");
      continue;
    }
    if (c === 47 /* / */) {
      let j = lt + 2;
      while (j < n && isNameChar(text.charCodeAt(j))) j++;
      if (!html) {
        const name = text.slice(lt + 2, j);
        if (open.length === 0 || open[open.length - 1] !== name) {
          result.mismatchAt = lt;
          return result;
        }
        open.pop();
      }
      if (depth > 0) depth--;
      if (depth < foreignBelow) foreignBelow = Infinity;
      i = skipPast(j, ">");
      continue;
    }
    if (!isNameStart(c)) {
      i = lt + 1;
      continue;
    }
    let j = lt + 1;
    while (j < n && isNameChar(text.charCodeAt(j))) j++;
    const written = text.slice(lt + 1, j);
    const attributesFrom = j;
    // The rest of the tag; a ">" inside a quoted attribute value does not end it.
    let quote = 0;
    for (; j < n; j++) {
      const ch = text.charCodeAt(j);
      if (quote) {
        if (ch === quote) quote = 0;
      } else if (ch === 34 || ch === 39) {
        quote = ch;
      } else if (ch === 62) {
        break;
      }
    }
    if (j >= n) break;
    i = j + 1;
    const selfClosed = text.charCodeAt(j - 1) === 47; /* / */
    result.root ??= { name: written, attributes: text.slice(attributesFrom, selfClosed ? j - 1 : j) };
    const name = written.toLowerCase();
    const foreign = depth >= foreignBelow;
    if (selfClosed || (html && !foreign && VOID_ELEMENTS.has(name))) continue;
    depth++;
    if (!html) open.push(written);
    if (depth > result.depth) {
      result.depth = depth;
      if (depth > stopAbove) return result;
    }
    if (!html) continue;
    if (!foreign && FOREIGN_ROOTS.has(name)) foreignBelow = depth;
    const rawEnd = foreign ? undefined : RAW_TEXT_END.get(name);
    if (rawEnd) {
      rawEnd.lastIndex = i;
      i = rawEnd.exec(text) ? rawEnd.lastIndex - (name.length + 2) : n;
    }
  }
  return result;
}

/** Scans `text` as its parser would read it (XML unless `html`). */
export function scanMarkup(text: string, { html = false, stopAbove = Infinity }: ScanOptions = {}): MarkupScan {
  const first = scan(text, html, stopAbove);
  const { mismatchAt, ...found } = first;
  if (html || mismatchAt < 0 || found.depth > stopAbove) return found;
  // Not well-formed: what the XML parser built before it stopped, then the whole text again as HTML.
  const again = scan(text, true, stopAbove);
  return { depth: Math.max(found.depth, again.depth), declaresEntities: again.declaresEntities, root: found.root ?? again.root };
}

/** The deepest nesting in `text`; the count stops once it passes `stopAbove`. */
export function nestingDepth(text: string, stopAbove = Infinity, html = false): number {
  return scanMarkup(text, { html, stopAbove }).depth;
}

export function exceedsNestingDepth(text: string, limit: number, html = false): boolean {
  return nestingDepth(text, limit, html) > limit;
}
