import { ttsModelMergesShortSentences } from "../voices/models";

// Sentences of a section's text with their exact places: offsets count UTF-16
// code units of the section body's text (what Range.toString() gives).

interface TextSentence {
  text: string;
  startOffset: number;
  endOffset: number;
}

export interface SourceSentence extends TextSentence {
  range: Range | null;
  sectionIndex: number;
  sectionSentenceIndex: number;
}

export interface SourceRange {
  sectionIndex: number;
  startOffset: number;
  endOffset: number;
}

const ABBREVIATION_END = /(?:^|[^\p{L}\p{N}_])(?:mr|mrs|ms|dr|prof|sr|jr|st|vs|etc|e\.g|i\.e|u\.s)\.$/iu;
const LOWER_CASE_START = /^[“‘'"([{]*\p{Ll}/u;

let segmenter: Intl.Segmenter | null = null;

/**
 * The sentences of `text`. `blockStarts` are offsets where a block of the
 * document (heading, paragraph, list item, table cell, line break) begins:
 * books often have no white space between blocks, so a heading and the
 * paragraph after it would otherwise read as one run-on sentence. No
 * sentence, and no merge, reaches across a block start.
 */
export function segmentTextSentences(text: string, blockStarts: readonly number[] = []): TextSentence[] {
  const cuts = [...new Set(blockStarts.filter((b) => b > 0 && b < text.length))].sort((a, b) => a - b);
  const out: TextSentence[] = [];
  let from = 0;
  for (const to of [...cuts, text.length]) {
    out.push(...segmentRun(text, from, to));
    from = to;
  }
  return out;
}

function segmentRun(text: string, from: number, to: number): TextSentence[] {
  segmenter ??= new Intl.Segmenter(undefined, { granularity: "sentence" });
  const out: TextSentence[] = [];
  for (const { segment, index } of segmenter.segment(text.slice(from, to))) {
    const trimmed = segment.trim();
    if (trimmed.length <= 1) continue;
    const startOffset = from + index + (segment.length - segment.trimStart().length);
    const next: TextSentence = { text: trimmed, startOffset, endOffset: startOffset + trimmed.length };
    const prev = out[out.length - 1];
    if (prev && (ABBREVIATION_END.test(prev.text) || LOWER_CASE_START.test(next.text))) {
      prev.text = text.slice(prev.startOffset, next.endOffset).trim();
      prev.endOffset = next.endOffset;
    } else {
      out.push(next);
    }
  }
  return out;
}

interface TextPiece {
  node: Text;
  /** Part of the node inside the body range, in node offsets. */
  from: number;
  to: number;
  /** Running offsets in the body text. */
  start: number;
  end: number;
  /** The first text of a new block (the block around it differs from the last piece's, or a line break came between). */
  blockStart: boolean;
}

const BLOCK_ELEMENTS = new Set([
  "address", "article", "aside", "blockquote", "body", "caption", "dd", "details", "dialog", "div", "dl", "dt",
  "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup",
  "hr", "li", "main", "nav", "ol", "p", "pre", "section", "summary", "table", "tbody", "td", "tfoot", "th",
  "thead", "tr", "ul",
]);

// By element name, not by layout: sections loaded ahead of the reader are
// never laid out, and both ways must give a section the same sentences.
function isBlock(node: Node): boolean {
  return node.nodeType === Node.ELEMENT_NODE && BLOCK_ELEMENTS.has((node as Element).localName.toLowerCase());
}

function blockOf(node: Node): Node | null {
  for (let n = node.parentNode; n; n = n.parentNode) if (isBlock(n)) return n;
  return null;
}

function textPieces(body: Range): TextPiece[] {
  const root = body.commonAncestorContainer;
  const doc = root.ownerDocument ?? (root as Document);
  const pieces: TextPiece[] = [];
  let lastBlock: Node | null | undefined;
  let lineBreak = false;
  const visit = (node: Text, offset: number) => {
    if (!body.intersectsNode(node)) return offset;
    const from = node === body.startContainer ? body.startOffset : 0;
    const to = node === body.endContainer ? body.endOffset : node.data.length;
    if (to <= from) return offset;
    const block = blockOf(node);
    const blockStart = lastBlock !== undefined && (block !== lastBlock || lineBreak);
    lastBlock = block;
    lineBreak = false;
    pieces.push({ node, from, to, start: offset, end: offset + (to - from), blockStart });
    return offset + (to - from);
  };
  if (root.nodeType === Node.TEXT_NODE) {
    visit(root as Text, 0);
    return pieces;
  }
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  let offset = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) offset = visit(n as Text, offset);
    else if ((n as Element).localName.toLowerCase() === "br" && body.intersectsNode(n)) lineBreak = true;
  }
  return pieces;
}

/** Offsets in the body range's text where a new block begins. */
export function blockStartOffsets(body: Range): number[] {
  return textPieces(body)
    .filter((p) => p.blockStart)
    .map((p) => p.start);
}

function rangeFor(doc: Document, pieces: TextPiece[], start: number, end: number): Range | null {
  const a = pieces.find((p) => p.start <= start && start < p.end);
  const b = pieces.find((p) => p.start < end && end <= p.end);
  if (!a || !b) return null;
  try {
    const range = doc.createRange();
    range.setStart(a.node, a.from + (start - a.start));
    range.setEnd(b.node, b.from + (end - b.start));
    return range;
  } catch {
    return null;
  }
}

export function findSentenceRanges(sentences: readonly TextSentence[], body: Range, sectionIndex: number): SourceSentence[] {
  const pieces = textPieces(body);
  const root = body.commonAncestorContainer;
  const doc = root.ownerDocument ?? (root as Document);
  return sentences.map((s, i) => ({
    text: s.text,
    startOffset: s.startOffset,
    endOffset: s.endOffset,
    range: rangeFor(doc, pieces, s.startOffset, s.endOffset),
    sectionIndex,
    sectionSentenceIndex: i,
  }));
}

function joinRanges(a: Range | null, b: Range | null): Range | null {
  if (!a || !b) return null;
  try {
    const range = a.cloneRange();
    range.setEnd(b.endContainer, b.endOffset);
    return range;
  } catch {
    return null;
  }
}

/** Merges short neighbours of one section so that small models get enough context. */
export function coalesceShortTtsSentences(sentences: readonly SourceSentence[], shortest = 80, longest = 240): SourceSentence[] {
  const out: SourceSentence[] = [];
  for (const s of sentences) {
    const prev = out[out.length - 1];
    if (prev && prev.sectionIndex === s.sectionIndex && prev.text.length < shortest && prev.text.length + 1 + s.text.length <= longest) {
      prev.text = `${prev.text} ${s.text}`;
      prev.endOffset = s.endOffset;
      prev.range = joinRanges(prev.range, s.range);
    } else {
      out.push({ ...s });
    }
  }
  const counters = new Map<number, number>();
  for (const s of out) {
    const n = counters.get(s.sectionIndex) ?? 0;
    s.sectionSentenceIndex = n;
    counters.set(s.sectionIndex, n + 1);
  }
  return out;
}

/** The sentences as a downloaded model reads them: merged where the model wants longer input. */
export function prepareDownloadedTtsSentences(sentences: readonly SourceSentence[], modelId: string): SourceSentence[] {
  return ttsModelMergesShortSentences(modelId) ? coalesceShortTtsSentences(sentences) : sentences.map((s) => ({ ...s }));
}

export function findSentenceIndexAtOrAfter(sentences: readonly TextSentence[], offset: number): number {
  if (sentences.length === 0) return 0;
  const after = sentences.findIndex((s) => s.startOffset >= offset);
  if (after >= 0) return after;
  const containing = sentences.findIndex((s) => s.startOffset <= offset && offset < s.endOffset);
  return containing >= 0 ? containing : sentences.length - 1;
}

export function findSentenceIndexContaining(sentences: readonly TextSentence[], offset: number): number {
  const containing = sentences.findIndex((s) => s.startOffset <= offset && offset < s.endOffset);
  return containing >= 0 ? containing : findSentenceIndexAtOrAfter(sentences, offset);
}

export function getTextOffsetWithinRange(body: Range, node: Node, offset: number): number | null {
  try {
    if (body.comparePoint(node, offset) !== 0) return null;
    const doc = body.commonAncestorContainer.ownerDocument ?? (body.commonAncestorContainer as Document);
    const head = doc.createRange();
    head.setStart(body.startContainer, body.startOffset);
    head.setEnd(node, offset);
    return head.toString().length;
  } catch {
    return null;
  }
}

export function createSourceOrderKey(range: SourceRange): string {
  const pad = (n: number, width: number) => String(Math.max(0, Math.trunc(n))).padStart(width, "0");
  return `${pad(range.sectionIndex, 8)}:${pad(range.startOffset, 16)}:${pad(range.endOffset, 16)}`;
}

// FNV-1a, 64 bits.
const FNV_OFFSET = 14695981039346656037n;
const FNV_PRIME = 1099511628211n;
const MASK_64 = (1n << 64n) - 1n;

function fnv1a(bytes: Iterable<number>): string {
  let h = FNV_OFFSET;
  for (const b of bytes) h = ((h ^ BigInt(b)) * FNV_PRIME) & MASK_64;
  return h.toString(16).padStart(16, "0");
}

export function hashTtsText(text: string): string {
  return fnv1a(new TextEncoder().encode(text));
}

export function hashPcm16(samples: Int16Array): string {
  // Two 32-bit halves keep this fast for long sentences (BigInt per byte is slow).
  let hi = 0xcbf29ce4 >>> 0;
  let lo = 0x84222325 >>> 0;
  const step = (byte: number) => {
    lo = (lo ^ byte) >>> 0;
    // (hi:lo) * 0x100000001b3 mod 2^64 = (hi:lo) * 0x1b3 + (lo << 40)
    const loLo = lo & 0xffff;
    const loHi = lo >>> 16;
    const a = loLo * 0x1b3;
    const b = loHi * 0x1b3 + (a >>> 16);
    const newLo = ((b & 0xffff) << 16) | (a & 0xffff);
    const carry = Math.floor(b / 0x10000);
    const newHi = (Math.imul(hi, 0x1b3) + carry + ((lo << 8) >>> 0)) >>> 0;
    lo = newLo >>> 0;
    hi = newHi;
  };
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i] & 0xffff;
    step(v & 0xff);
    step(v >>> 8);
  }
  return hi.toString(16).padStart(8, "0") + lo.toString(16).padStart(8, "0");
}

export function sourceRangeOf(s: SourceSentence): SourceRange {
  return { sectionIndex: s.sectionIndex, startOffset: s.startOffset, endOffset: s.endOffset };
}
