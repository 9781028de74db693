// The waveform dock drawn at the foot of a voice clip.
import { cardTheme, type QuoteCardBook } from "../cards/quoteCard";
import { VOICE_WAVEFORM_BAR_COUNT } from "./constants";

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function drawVoiceDockPane(
  ctx: CanvasRenderingContext2D,
  book: Pick<QuoteCardBook, "dark" | "theme">,
  levels: number[],
  elapsedMs: number,
  maxMs: number,
  x: number,
  y: number,
  width: number,
  height: number,
): void {
  const parchment = cardTheme(book) === "parchment";
  const r = Math.round;
  ctx.save();
  ctx.fillStyle = parchment ? "rgba(28, 26, 23, 0.06)" : "rgba(0, 0, 0, 0.3)";
  ctx.fillRect(r(x), r(y), r(width), r(height));
  ctx.fillStyle = parchment ? "rgba(28, 26, 23, 0.1)" : "rgba(255, 255, 255, 0.1)";
  ctx.fillRect(r(x), r(y), r(width), 2);

  const margin = r(0.08 * width);
  const elapsed = Math.min(Math.max(0, elapsedMs), maxMs);
  const time = `0:${twoDigits(Math.floor(elapsed / 1000))} / 0:${twoDigits(Math.floor(maxMs / 1000))}`;
  ctx.font = `500 ${r(0.028 * width)}px "Space Grotesk", system-ui, sans-serif`;
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  ctx.fillStyle = parchment ? "#1c1a17" : "#f3f0e8";
  const right = r(x + width - margin);
  const midY = r(y + height / 2);
  ctx.fillText(time, right, midY);
  const timeWidth = ctx.measureText(time).width;

  const dotR = r(0.008 * width);
  const dotX = r(right - timeWidth - 0.02 * width - dotR);
  ctx.fillStyle = "#ef4444";
  ctx.beginPath();
  ctx.arc(dotX, midY, dotR, 0, Math.PI * 2);
  ctx.fill();

  const count = levels.length || VOICE_WAVEFORM_BAR_COUNT;
  const gap = r(0.008 * width);
  const left = r(x + margin);
  const space = dotX - dotR - gap * 2 - left;
  const barW = Math.max(4, r((space - gap * (count - 1)) / count));
  ctx.fillStyle = parchment ? "#405f57" : "#8cad9f";
  for (let i = 0; i < count; i++) {
    const raw = levels[i];
    const level = typeof raw === "number" && Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0.2;
    const h = r(height * (0.12 + 0.4 * level));
    ctx.fillRect(left + i * (barW + gap), r(midY - h / 2), barW, h);
  }

  ctx.fillStyle = "#ef4444";
  ctx.fillRect(r(x), r(y + height - 6), r(width * (maxMs > 0 ? elapsed / maxMs : 0)), 6);
  ctx.restore();
}
