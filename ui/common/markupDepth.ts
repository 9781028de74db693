// How deep the elements of an XHTML or HTML text nest, found by counting
// start and end tags without building a document, so that a chapter nested
// too deep for the page's parser is refused before it reaches the parser.
// Comments, CDATA sections, processing instructions, declarations and the
// raw text of scripts and style sheets are skipped; self-closed and HTML
// void elements do not nest.

const VOID_ELEMENTS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);
const RAW_TEXT_END = new Map([
  ["script", /<\/script/gi],
  ["style", /<\/style/gi],
]);

const isNameStart = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 58 || c > 127;
const isNameChar = (c: number) => isNameStart(c) || (c >= 48 && c <= 57) || c === 45 || c === 46;

/** The deepest nesting in `text`; the count stops once it passes `stopAbove`. */
export function nestingDepth(text: string, stopAbove = Infinity): number {
  let depth = 0;
  let deepest = 0;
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
        // A declaration; a document type may carry an internal subset in brackets.
        const gt = text.indexOf(">", lt);
        const open = text.indexOf("[", lt);
        i = open >= 0 && (gt < 0 || open < gt) ? skipPast(skipPast(open, "]"), ">") : gt < 0 ? n : gt + 1;
      }
      continue;
    }
    if (c === 63 /* ? */) {
      i = skipPast(lt + 2, "?>");
      continue;
    }
    if (c === 47 /* / */) {
      if (depth > 0) depth--;
      i = skipPast(lt + 2, ">");
      continue;
    }
    if (!isNameStart(c)) {
      i = lt + 1;
      continue;
    }
    let j = lt + 1;
    while (j < n && isNameChar(text.charCodeAt(j))) j++;
    const name = text.slice(lt + 1, j).toLowerCase();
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
    if (text.charCodeAt(j - 1) === 47 /* / */ || VOID_ELEMENTS.has(name)) continue;
    depth++;
    if (depth > deepest) {
      deepest = depth;
      if (deepest > stopAbove) return deepest;
    }
    const rawEnd = RAW_TEXT_END.get(name);
    if (rawEnd) {
      rawEnd.lastIndex = i;
      i = rawEnd.exec(text) ? rawEnd.lastIndex - (name.length + 2) : n;
    }
  }
  return deepest;
}

export function exceedsNestingDepth(text: string, limit: number): boolean {
  return nestingDepth(text, limit) > limit;
}
