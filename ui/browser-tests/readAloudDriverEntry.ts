// Page side of the driver's browser tests: the session driver with the real
// Web Audio queue over a stand-in reader, on window.PelioReadAloudDriver.
import { installBridge } from "../platform";
import { currentBookIdAtom, foliateViewAtom } from "../reader/readerState";
import { TtsDriver, FakeView, newStore, ttsNoticeAtom, ttsPlaybackRateAtom, ttsReadingAwayAtom, ttsSettingsAtom, ttsStatusAtom } from "../read-aloud/testing";

const settings = { ttsNoticeAtom, ttsPlaybackRateAtom, ttsReadingAwayAtom, ttsSettingsAtom, ttsStatusAtom };

export function start(sections: string[], ttsSettings: Record<string, unknown>) {
  installBridge();
  const store = newStore();
  store.set(settings.ttsSettingsAtom, ttsSettings);
  store.set(currentBookIdAtom, "book-1");
  const driver = new TtsDriver({ store, recordListening: () => {}, track: () => {} });
  driver.attach();
  const view = new FakeView(sections);
  store.set(foliateViewAtom, view);
  view.show(0, 0);
  const events: { type: string; ordinal?: number; at: number }[] = [];
  driver.coordinator.subscribe((e) => {
    if (e.type !== "STATE_CHANGED") events.push({ type: e.type, ordinal: "ordinal" in e ? e.ordinal : undefined, at: performance.now() });
  });
  return { store, driver, view, events, settings };
}
