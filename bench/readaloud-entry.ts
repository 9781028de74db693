// Page-side part of the read-aloud benchmark: the session driver with the
// real Web Audio queue, reading a generated section in a stand-in reader.
import { installBridge } from "../ui/platform";
import { currentBookIdAtom, foliateViewAtom } from "../ui/reader/readerState";
import { FakeView, TtsDriver, newStore, ttsSettingsAtom, ttsStatusAtom } from "../ui/read-aloud/testing";

export async function measure(sentences: number): Promise<{ firstAudioMs: number; underruns: number; maxGapMs: number; played: number }> {
  installBridge();
  const store = newStore();
  store.set(ttsSettingsAtom, { modelId: "tavlin_en_35m", speakerId: 0 });
  store.set(currentBookIdAtom, "bench");
  const driver = new TtsDriver({ store, recordListening: () => {}, track: () => {} });
  const detach = driver.attach();
  const body = Array.from({ length: sentences }, (_, i) => `<p>Sentence number ${i + 1} of the benchmark passage.</p>`).join("\n");
  const view = new FakeView([body]);
  store.set(foliateViewAtom, view);
  view.show(0, 0);

  const schedules = new Map<number, { startAt: number; endAt: number }>();
  let firstAudioAt: number | null = null;
  let underruns = 0;
  let played = 0;
  const unsubscribe = driver.coordinator.subscribe((e) => {
    if (e.type === "SCHEDULED") schedules.set(e.ordinal, { startAt: e.schedule.startAt, endAt: e.schedule.endAt });
    if (e.type === "AUDIO_START") {
      played += 1;
      firstAudioAt ??= performance.now();
    }
    if (e.type === "BUFFERING_CHANGED" && e.buffering && firstAudioAt !== null) underruns += 1;
  });
  const done = new Promise<void>((resolve) => {
    const off = store.sub(ttsStatusAtom, () => {
      if (store.get(ttsStatusAtom) === "idle" && firstAudioAt !== null) {
        off();
        resolve();
      }
    });
  });
  const clickedAt = performance.now();
  await driver.play();
  await done;
  unsubscribe();
  detach();
  let maxGap = 0;
  for (let i = 1; i < sentences; i++) {
    const a = schedules.get(i - 1);
    const b = schedules.get(i);
    if (a && b) maxGap = Math.max(maxGap, b.startAt - a.endAt);
  }
  return { firstAudioMs: (firstAudioAt ?? clickedAt) - clickedAt, underruns, maxGapMs: Math.max(0, maxGap * 1000), played };
}
