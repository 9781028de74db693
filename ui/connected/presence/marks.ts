// Position marks in the e-book view: annotations keyed by their CFI, drawn by
// the reader as a coloured underline. A CFI the open book cannot resolve is
// refused by the view and reported as not drawn.
import type { VoiceBookView } from "../voice/host";

export async function drawCursor(view: VoiceBookView, cfi: string, color: string): Promise<boolean> {
  try {
    await view.addAnnotation({ value: cfi, color });
    return true;
  } catch {
    return false;
  }
}

export async function eraseCursor(view: VoiceBookView, cfi: string): Promise<void> {
  try {
    await view.deleteAnnotation({ value: cfi });
  } catch {
    // a mark that is not there needs no erasing
  }
}

/** Calls `handler` whenever the view builds a section's overlay (which starts empty); answers the unsubscribe. */
export function onOverlayRebuild(view: VoiceBookView, handler: () => void): () => void {
  const listener = () => handler();
  view.addEventListener("create-overlay", listener);
  return () => view.removeEventListener("create-overlay", listener);
}
