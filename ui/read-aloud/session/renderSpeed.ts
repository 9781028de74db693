// How fast this computer renders each downloaded voice, and what follows from
// it. A voice measured before is warmed up soon after a book opens, so the
// first sentence does not wait for the model to load; while reading, the
// measured speed is stored and the playback rate lowered, with a notice, when
// the device cannot render ahead of the voice at the chosen rate.
import type { createStore } from "jotai";
import type { TtsSessionCommands } from "../../platform";
import { formatTtsPlaybackRate, maxSustainableTtsPlaybackRate } from "../voices/models";
import { ttsNoticeAtom, ttsPlaybackRateAtom, ttsRenderSpeedAtom } from "../voices/settings";
import type { ReaderView } from "./startPoint";

type Store = ReturnType<typeof createStore>;

const TTS_WARMUP_DELAY_MS = 1_000;
const RENDER_SPEED_QUERY_INTERVAL_MS = 5_000;

/** What the watch needs of its driver. */
interface RenderSpeedHost {
  readonly store: Store;
  readonly commands: Pick<TtsSessionCommands, "warmEngine" | "renderSpeed">;
  now(): number;
  view(): ReaderView | null;
}

export class RenderSpeedWatch {
  private warmTimer: ReturnType<typeof setTimeout> | null = null;
  private lastQueryAt = -Infinity;

  constructor(private readonly host: RenderSpeedHost) {}

  /**
   * Warms the engine of `modelId` (null: no downloaded voice chosen) a moment
   * from now if the reader still shows the same view then; replaces the
   * warm-up asked for before.
   */
  warmUpSoon(modelId: string | null): void {
    const { host } = this;
    if (this.warmTimer) clearTimeout(this.warmTimer);
    this.warmTimer = null;
    const view = host.view();
    if (!view || modelId === null) return;
    if (typeof host.store.get(ttsRenderSpeedAtom)[modelId] !== "number") return;
    this.warmTimer = setTimeout(() => {
      this.warmTimer = null;
      if (host.view() === view) void host.commands.warmEngine(modelId).catch(() => undefined);
    }, TTS_WARMUP_DELAY_MS);
  }

  /** Asks the core for the speed of `modelId`, at most once per interval, and keeps the rate sustainable. */
  async check(modelId: string): Promise<void> {
    const { host } = this;
    const now = host.now();
    if (now - this.lastQueryAt < RENDER_SPEED_QUERY_INTERVAL_MS) return;
    this.lastQueryAt = now;
    let speed: unknown;
    try {
      speed = await host.commands.renderSpeed(modelId);
    } catch {
      return;
    }
    if (typeof speed !== "number" || !Number.isFinite(speed)) return;
    const { store } = host;
    const rounded = Math.round(speed * 100) / 100;
    const speeds = store.get(ttsRenderSpeedAtom);
    if (speeds[modelId] !== rounded) store.set(ttsRenderSpeedAtom, { ...speeds, [modelId]: rounded });
    const rate = store.get(ttsPlaybackRateAtom);
    const best = maxSustainableTtsPlaybackRate(speed);
    if (best < rate) {
      store.set(ttsPlaybackRateAtom, best);
      store.set(ttsNoticeAtom, `Speed set to ${formatTtsPlaybackRate(best)}. This device can't keep up at ${formatTtsPlaybackRate(rate)}.`);
    }
  }
}
