// Drawing quote cards on a 2-D canvas: the quote, a rule, the cover (or a
// monogram), the title, the author and the word mark. drawBookPane draws at
// any size (the clip recorders reuse it); exportQuoteCardBlob makes the PNG.
//
//   const blob = await exportQuoteCardBlob({ quote, title, author, coverImage, dark, theme: "aurora" });
export const QUOTE_CARD_WIDTH = 1080;
export const QUOTE_CARD_HEIGHT = 1350;

export type CardThemeId = "aurora" | "parchment" | "obsidian";
export const CARD_THEMES: { id: CardThemeId; label: string }[] = [
  { id: "aurora", label: "Cover Glow" },
  { id: "parchment", label: "Parchment" },
  { id: "obsidian", label: "Obsidian" },
];

export interface QuoteCardBook {
  quote: string;
  title: string;
  author: string | null;
  coverImage: CanvasImageSource | null;
  dark: boolean;
  theme?: CardThemeId | null;
}

/** The mark drawn on every card, and the source of the empty-title monogram. */
export const PRODUCT_WORD = "pelio";

export function cardTheme(book: Pick<QuoteCardBook, "dark" | "theme">): CardThemeId {
  return book.theme ?? (book.dark ? "aurora" : "parchment");
}

export function cardColours(theme: CardThemeId) {
  return theme === "parchment"
    ? { text: "#1c1a17", muted: "#5f5b52", rule: "rgba(28, 26, 23, 0.11)" }
    : { text: "#f7f4ec", muted: "#a8a69d", rule: "rgba(255, 255, 255, 0.12)" };
}

export const QUOTE_FONT_FAMILY = '"Cormorant Garamond", Georgia, "Times New Roman", serif';
const SORA = 'Sora, system-ui, sans-serif';
const GROTESK = '"Space Grotesk", system-ui, sans-serif';

export function clampText(text: string, max: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  if (flat.length <= max) return flat;
  return `${flat.slice(0, Math.max(0, max - 1)).trimEnd()}…`;
}

export function buildReactionCaption(book: Pick<QuoteCardBook, "quote" | "title" | "author">): string {
  const title = book.title || "Untitled";
  return `“${clampText(book.quote, 200)}” — ${title}${book.author ? `, ${book.author}` : ""}`;
}

/** The quote as drawn: clamped, its own outer quotation marks replaced by curly ones. */
export function quoteBody(quote: string): string {
  return clampText(quote, 320).replace(/^[“"]+/, "").replace(/[”"]+$/, "");
}

export function quoteFontSize(width: number, body: string): number {
  return Math.round(width * (body.length > 200 ? 0.042 : body.length > 110 ? 0.048 : 0.054));
}

const MONOGRAM_SKIP = new Set(["the", "a", "an", "of", "and", "in"]);

export function titleMonogram(title: string): string {
  const words = title.split(/\s+/).filter((w) => w && !MONOGRAM_SKIP.has(w.toLowerCase()));
  if (words.length >= 2) return words.slice(0, 2).map((w) => `${Array.from(w)[0]}.`).join("").toUpperCase();
  const trimmed = title.trim();
  return Array.from(trimmed || PRODUCT_WORD).slice(0, 2).join("").toUpperCase();
}

type Measure = Pick<CanvasRenderingContext2D, "measureText">;

export function layoutTextLines(ctx: Measure, text: string, maxWidth: number, maxLines: number): string[] {
  const flat = text.replace(/\s+/g, " ").trim();
  if (!flat || maxLines < 1) return [];
  const fits = (s: string) => ctx.measureText(s).width <= maxWidth;
  const lines: string[] = [];
  let current = "";
  for (const word of flat.split(" ")) {
    if (!fits(word)) {
      if (current) lines.push(current);
      let piece = "";
      for (const ch of Array.from(word)) {
        if (piece && !fits(piece + ch)) {
          lines.push(piece);
          piece = ch;
        } else {
          piece += ch;
        }
      }
      current = piece;
      continue;
    }
    const next = current ? `${current} ${word}` : word;
    if (current && !fits(next)) {
      lines.push(current);
      current = word;
    } else {
      current = next;
    }
  }
  if (current) lines.push(current);
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  let last = kept[maxLines - 1].replace(/…$/, "");
  while (last && !fits(`${last}…`)) last = last.slice(0, -1).trimEnd();
  kept[maxLines - 1] = `${last}…`;
  return kept;
}

function paintBackground(ctx: CanvasRenderingContext2D, theme: CardThemeId, W: number, H: number): void {
  if (theme === "aurora") {
    const base = ctx.createLinearGradient(0, 0, W, H);
    base.addColorStop(0, "#1c2c27");
    base.addColorStop(0.65, "#131a18");
    base.addColorStop(1, "#1c1814");
    ctx.fillStyle = base;
    ctx.fillRect(0, 0, W, H);
    const glow = (x: number, y: number, r: number, colour: string) => {
      const g = ctx.createRadialGradient(x, y, 0, x, y, r);
      g.addColorStop(0, colour);
      g.addColorStop(1, "rgba(0, 0, 0, 0)");
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, W, H);
    };
    glow(Math.round(0.85 * W), Math.round(0.12 * H), Math.round(0.65 * W), "rgba(139, 173, 159, 0.34)");
    glow(Math.round(0.12 * W), Math.round(0.88 * H), Math.round(0.6 * W), "rgba(180, 148, 105, 0.24)");
    return;
  }
  const [toX, from, to] = theme === "parchment" ? [0.6, "#f7f2e7", "#ece4d4"] : [0.5, "#181a19", "#0e100f"];
  const g = ctx.createLinearGradient(0, 0, Math.round(toX * W), H);
  g.addColorStop(0, from);
  g.addColorStop(1, to);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function imageSize(image: CanvasImageSource): [number, number] {
  const i = image as { naturalWidth?: number; naturalHeight?: number; videoWidth?: number; videoHeight?: number; width?: unknown; height?: unknown };
  const w = i.naturalWidth || i.videoWidth || (typeof i.width === "number" ? i.width : 0);
  const h = i.naturalHeight || i.videoHeight || (typeof i.height === "number" ? i.height : 0);
  return [w, h];
}

function drawCover(ctx: CanvasRenderingContext2D, book: QuoteCardBook, x: number, y: number, w: number, h: number, W: number): void {
  const radius = Math.max(4, Math.round(0.008 * W));
  if (book.coverImage) {
    const [iw, ih] = imageSize(book.coverImage);
    if (iw > 0 && ih > 0) {
      ctx.save();
      try {
        roundedRect(ctx, x, y, w, h, radius);
        ctx.clip();
        const scale = Math.max(w / iw, h / ih);
        const dw = iw * scale;
        const dh = ih * scale;
        ctx.drawImage(book.coverImage, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
        return;
      } catch {
        // a broken or tainted image: fall through to the monogram
      } finally {
        ctx.restore();
      }
    }
  }
  ctx.save();
  const g = ctx.createLinearGradient(x, y, x + w, y + h);
  g.addColorStop(0, "#2c403b");
  g.addColorStop(1, "#17231f");
  roundedRect(ctx, x, y, w, h, radius);
  ctx.fillStyle = g;
  ctx.fill();
  ctx.lineWidth = 1;
  ctx.strokeStyle = "rgba(255,255,255,0.16)";
  ctx.stroke();
  ctx.fillStyle = "#e2dccb";
  ctx.font = `600 ${Math.round(0.32 * w)}px ${QUOTE_FONT_FAMILY}`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(titleMonogram(book.title), Math.round(x + w / 2), Math.round(y + h / 2));
  ctx.restore();
}

export function drawBookPane(ctx: CanvasRenderingContext2D, book: QuoteCardBook, W: number, H: number): void {
  const theme = cardTheme(book);
  const colours = cardColours(theme);
  ctx.save();
  paintBackground(ctx, theme, W, H);

  const side = Math.round(0.08 * W);
  const top = Math.round(0.1 * H);
  const textWidth = W - 2 * side;

  const body = quoteBody(book.quote);
  const quoteSize = quoteFontSize(W, body);
  const quoteLineHeight = Math.round(quoteSize * 1.38);

  const titleSize = Math.round(0.03 * W);
  const authorSize = Math.round(0.025 * W);
  const titleLineHeight = Math.round(titleSize * 1.28);
  const authorLineHeight = Math.round(authorSize * 1.25);
  const coverW = Math.round(0.068 * W);
  const coverH = Math.round(coverW * 1.42);
  const footerH = Math.max(coverH, 2 * titleLineHeight + authorLineHeight + 6);
  const footerTop = Math.round(H - 0.075 * H - footerH);
  const ruleY = Math.round(footerTop - 0.035 * H);
  const quoteBottom = Math.round(ruleY - 0.035 * H);

  ctx.textAlign = "left";
  ctx.textBaseline = "top";
  ctx.fillStyle = colours.text;
  ctx.font = `600 ${quoteSize}px ${QUOTE_FONT_FAMILY}`;
  const maxQuoteLines = Math.max(2, Math.floor((quoteBottom - top) / quoteLineHeight));
  layoutTextLines(ctx, `“${body}”`, textWidth, maxQuoteLines).forEach((line, i) => {
    ctx.fillText(line, side, top + i * quoteLineHeight);
  });

  ctx.fillStyle = colours.rule;
  ctx.fillRect(side, ruleY, textWidth, Math.max(1, Math.round(0.0015 * W)));

  ctx.font = `600 ${Math.round(0.026 * W)}px ${GROTESK}`;
  const markWidth = ctx.measureText(PRODUCT_WORD).width;
  ctx.save();
  ctx.globalAlpha = 0.45;
  ctx.fillStyle = colours.text;
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  ctx.fillText(PRODUCT_WORD, W - side, Math.round(footerTop + footerH / 2));
  ctx.restore();

  drawCover(ctx, book, side, footerTop, coverW, coverH, W);

  const titleX = side + coverW + Math.round(0.025 * W);
  const titleWidth = Math.max(1, W - side - Math.round(markWidth + 0.03 * W) - titleX);
  let y = Math.round(footerTop + 0.08 * coverH);
  ctx.textAlign = "left";
  ctx.textBaseline = "top";
  ctx.fillStyle = colours.text;
  ctx.font = `600 ${titleSize}px ${SORA}`;
  for (const line of layoutTextLines(ctx, book.title || "Untitled", titleWidth, 2)) {
    ctx.fillText(line, titleX, y);
    y += titleLineHeight;
  }
  if (book.author) {
    ctx.fillStyle = colours.muted;
    ctx.font = `400 ${authorSize}px ${SORA}`;
    const [line] = layoutTextLines(ctx, book.author, titleWidth, 1);
    if (line) ctx.fillText(line, titleX, y + 2);
  }
  ctx.restore();
}

/** The font faces a card uses, as canvas font strings. */
export const CARD_FONTS = [
  `600 54px ${QUOTE_FONT_FAMILY}`,
  `600 32px ${SORA}`,
  `400 27px ${SORA}`,
  `600 28px ${GROTESK}`,
  `500 28px ${GROTESK}`,
];

/**
 * Waits for the card's web fonts: a canvas draws with whatever face is ready,
 * so drawing before a face has loaded would bake the fallback into the image.
 * Faces the page does not declare resolve at once; a stuck load gives up
 * after `timeoutMs` and draws with what is there.
 */
export async function waitForCardFonts(text = "", timeoutMs = 4_000): Promise<void> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== "function") return;
  const loads = Promise.all(CARD_FONTS.map((font) => fonts.load(font, text || undefined).catch(() => []))).then(() => fonts.ready);
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([loads, new Promise((resolve) => (timer = setTimeout(resolve, timeoutMs)))]);
  clearTimeout(timer);
}

export async function exportQuoteCardBlob(book: QuoteCardBook): Promise<Blob> {
  await waitForCardFonts(`${book.quote} ${book.title} ${book.author ?? ""}`);
  const canvas = document.createElement("canvas");
  canvas.width = QUOTE_CARD_WIDTH;
  canvas.height = QUOTE_CARD_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Could not get canvas 2d context");
  drawBookPane(ctx, book, QUOTE_CARD_WIDTH, QUOTE_CARD_HEIGHT);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("Could not render quote card image");
  return blob;
}
