// The short yellow flash over an artifact's passage after the reader goes there.
import type { VoiceBookView } from "../voice/host";

export const FLASH_MS = 1_000;
const SVG = "http://www.w3.org/2000/svg";

type DrawEvent = CustomEvent<{ annotation?: { value?: string }; draw: (fn: (rects: DOMRect[]) => Element) => void }>;

/** One rect over the passage's boxes: yellow, translucent, multiplied. */
export function flashRect(rects: { left: number; top: number; right: number; bottom: number }[]): SVGRectElement {
  const rect = document.createElementNS(SVG, "rect");
  if (rects.length > 0) {
    const left = Math.min(...rects.map((r) => r.left));
    const top = Math.min(...rects.map((r) => r.top));
    rect.setAttribute("x", String(left));
    rect.setAttribute("y", String(top));
    rect.setAttribute("width", String(Math.max(...rects.map((r) => r.right)) - left));
    rect.setAttribute("height", String(Math.max(...rects.map((r) => r.bottom)) - top));
  }
  rect.setAttribute("fill", "yellow");
  rect.setAttribute("fill-opacity", "0.3");
  rect.setAttribute("mix-blend-mode", "multiply");
  rect.style.mixBlendMode = "multiply";
  return rect;
}

/** Flashes one CFI at a time; a new flash ends the one before. */
export function createFlasher() {
  let flashed: { view: VoiceBookView; cfi: string; stop: () => void } | null = null;
  const end = () => {
    if (!flashed) return;
    const { view, cfi, stop } = flashed;
    flashed = null;
    stop();
    Promise.resolve()
      .then(() => view.deleteAnnotation({ value: cfi }))
      .catch(() => {});
  };
  return {
    flash(view: VoiceBookView, cfi: string, go: (cfi: string) => void) {
      end();
      go(cfi);
      const onDraw = (event: Event) => {
        const detail = (event as DrawEvent).detail;
        if (detail?.annotation?.value === cfi) detail.draw((rects) => flashRect(rects));
      };
      view.addEventListener("draw-annotation", onDraw);
      const timer = setTimeout(() => {
        if (flashed?.cfi === cfi && flashed.view === view) end();
      }, FLASH_MS);
      flashed = { view, cfi, stop: () => (clearTimeout(timer), view.removeEventListener("draw-annotation", onDraw)) };
      Promise.resolve()
        .then(() => view.addAnnotation({ value: cfi }))
        .catch(() => {});
    },
    dispose: end,
  };
}
