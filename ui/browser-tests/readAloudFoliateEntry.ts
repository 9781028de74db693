// Page side of the driver's browser tests over foliate-js's own reader: the
// session driver with the real Web Audio queue following a real View, on
// window.PelioReadAloudFoliate.
import "foliate-js/view.js";
import { installBridge } from "../platform";
import { currentBookIdAtom, foliateViewAtom } from "../reader/readerState";
import { TtsDriver, newStore, ttsNoticeAtom, ttsPlaybackRateAtom, ttsReadingAwayAtom, ttsSettingsAtom, ttsStatusAtom } from "../read-aloud/testing";

const settings = { ttsNoticeAtom, ttsPlaybackRateAtom, ttsReadingAwayAtom, ttsSettingsAtom, ttsStatusAtom };

interface FoliateView extends HTMLElement {
  open(book: File): Promise<void>;
  init(options: { showTextStart?: boolean }): Promise<void>;
  goTo(target: number | string): Promise<unknown>;
  next(): Promise<void>;
  renderer: { getContents(): { index: number; doc: Document }[] };
  book: { sections: { linear?: string }[] };
}

export async function open(bytes: number[], section: number) {
  installBridge();
  const store = newStore();
  store.set(settings.ttsSettingsAtom, { modelId: "tavlin_en_35m", speakerId: 0 });
  store.set(currentBookIdAtom, "lighthouse");
  // Highlights as the driver traces them, with what is selected right after.
  const highlights: { ordinal: number; at: number; shown: number[]; selection: string }[] = [];
  const traceFactory = () => () => ({
    emit(e: Record<string, unknown>) {
      if (e.type !== "HIGHLIGHT_TARGET") return;
      const at = performance.now();
      queueMicrotask(() => {
        const contents = view.renderer.getContents();
        highlights.push({
          ordinal: e.ordinal as number,
          at,
          shown: contents.map((c) => c.index),
          selection: contents.map((c) => c.doc.getSelection()?.toString() ?? "").join(""),
        });
      });
    },
  });
  const driver = new TtsDriver({ store, recordListening: () => {}, track: () => {}, traceFactory });
  driver.attach();
  const view = document.createElement("foliate-view") as FoliateView;
  view.style.cssText = "position:fixed;inset:0;width:800px;height:600px;z-index:1000;background:white";
  document.body.append(view);
  await view.open(new File([new Uint8Array(bytes)], "book.epub", { type: "application/epub+zip" }));
  store.set(foliateViewAtom, view);
  const relocated = new Promise((resolve) => view.addEventListener("relocate", resolve, { once: true }));
  await view.goTo(section);
  await relocated;
  const starts: { ordinal: number; at: number; text: string; sectionIndex: number; shown: number[]; selection: string }[] = [];
  driver.coordinator.subscribe((e) => {
    if (e.type !== "AUDIO_START") return;
    const s = driver.coordinator.sourceSentence(e.ordinal);
    const contents = view.renderer.getContents();
    starts.push({
      ordinal: e.ordinal,
      at: performance.now(),
      text: s?.text ?? "",
      sectionIndex: s?.sectionIndex ?? -1,
      shown: contents.map((c) => c.index),
      selection: contents.map((c) => c.doc.getSelection()?.toString() ?? "").join(""),
    });
  });
  return { store, driver, view, starts, highlights, settings };
}
