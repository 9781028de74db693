// The render pump of the downloaded voices. Renders run ahead of playback so
// the queue never waits, but no further than the warm window and the buffer
// caps allow (memory, and a speed or voice change throws them away); replies
// may arrive in any order, yet the queue takes sentences in reading order
// only. When the source runs out the pump asks for the next section and lets
// the queue start with what it has rather than wait for a slow load.
//
// A pump belongs to one render generation of one session: once `live` turns
// false (the coordinator cancelled or replaced it) every late reply is
// dropped. It runs on the page's thread.
import { INVALID_SENTENCE_ARTIFACT, isPlayableSentence, type RenderedSentence } from "../playback/frame";
import { hashPcm16, type SourceSentence } from "./segmentation";
import type { CoordinatorEvent, RenderAdapter, RenderSpec, SessionPhase } from "./types";
import { describeUnit, discoverUnit, markReady, startRendering, type UnitWindow } from "./units";
import type { TtsAudioQueue } from "../playback/types";

export const MAX_BUFFERED_DURATION_SECONDS = 60;
export const MAX_BUFFERED_BYTES = 12_582_912;
const REFILL_FALLBACK_MS = 250;

/**
 * What the pump reads of its session. It takes a sentence's steps up to
 * ready on the session's unit window itself and hands the audio to the
 * session's queue; the session hears of it through the events only.
 */
interface RenderPumpSession extends UnitWindow {
  readonly sourceSentences: readonly SourceSentence[];
  readonly endOfBookKnown: boolean;
  readonly phase: SessionPhase;
  readonly scheduler: TtsAudioQueue | null;
  readonly schedulerBufferThreshold: number;
}

interface RenderPumpOptions {
  generation: number;
  sessionId: string;
  startIndex: number;
  adapter: RenderAdapter;
  spec: RenderSpec;
  /** False once the coordinator moved on to another generation or session. */
  live: () => boolean;
  emit: (event: CoordinatorEvent) => void;
}

interface FinishedRender {
  chunk: RenderedSentence;
  token: string;
  rateRevision: number;
  pcmHash: string;
  spec: RenderSpec;
}

export class RenderPump {
  readonly generation: number;
  private next: number;
  private due: number;
  private inFlight = 0;
  private refilling = false;
  private readonly concurrency: number;
  private readonly window: number;
  private readonly finished = new Map<number, FinishedRender>();

  constructor(
    private readonly session: RenderPumpSession,
    private readonly options: RenderPumpOptions,
  ) {
    this.generation = options.generation;
    this.next = options.startIndex;
    this.due = options.startIndex;
    this.concurrency = Math.max(1, options.adapter.maxConcurrency ?? 1);
    this.window = Math.max(session.warmAhead, 2 * this.concurrency);
  }

  /** Starts as many renders as the window allows; called again whenever something may have freed room. */
  run = (): void => {
    const { session, options } = this;
    if (!options.live()) return;
    const queue = session.scheduler;
    if (!queue) return;
    if (this.next >= session.sourceSentences.length && this.inFlight === 0) {
      if (session.endOfBookKnown) queue.markComplete();
      else if (!this.refilling) this.refill();
      return;
    }
    while (this.inFlight < this.concurrency && this.next < session.sourceSentences.length) {
      if (this.next > session.cursor + this.window) return;
      const priming = session.phase === "PRIMING" && queue.bufferedCount < session.schedulerBufferThreshold;
      if (!(this.next <= session.cursor + 1 || priming)) {
        if (queue.bufferedDurationSeconds >= MAX_BUFFERED_DURATION_SECONDS || queue.bufferedBytes >= MAX_BUFFERED_BYTES) return;
      }
      if (!this.startRender(this.next)) return;
    }
  };

  /** Admits the sentence at `ordinal` as a unit and sends it to the adapter; false when the unit refuses it. */
  private startRender(ordinal: number): boolean {
    const { session, options } = this;
    const { spec, generation, sessionId, adapter } = options;
    const sentence = session.sourceSentences[ordinal];
    if (!sentence.text) return false;
    const descriptor = describeUnit(ordinal, sentence, spec);
    const existed = session.units.get(ordinal);
    if (!discoverUnit(session, descriptor)) {
      if (!existed || existed.sourceOrderKey !== descriptor.sourceOrderKey) return false;
    } else if (!existed) {
      options.emit({ type: "SOURCE_EMIT", ordinal, descriptor });
    }
    const rateRevision = session.rateRevision;
    const token = `${sessionId}:${rateRevision}:${ordinal}:${generation}`;
    if (!startRendering(session, ordinal, token, spec)) return false;
    options.emit({ type: "RENDER_REQUEST", ordinal, renderToken: token, rateRevision, descriptor });
    this.next += 1;
    this.inFlight += 1;
    let reply: Promise<RenderedSentence>;
    try {
      reply = Promise.resolve(adapter.render({ sessionId, ordinal, sentence, renderToken: token, rateRevision, renderSpec: spec }));
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply
      .then(
        (chunk) => this.rendered(ordinal, token, rateRevision, chunk),
        (error: unknown) => {
          if (options.live()) options.emit({ type: "PLAYBACK_ERROR", error: error instanceof Error ? error : new Error(String(error)) });
        },
      )
      .finally(() => {
        this.inFlight -= 1;
        this.run();
      });
    return true;
  }

  private rendered(ordinal: number, token: string, rateRevision: number, chunk: RenderedSentence): void {
    const { options } = this;
    if (!options.live()) return;
    // The unit would refuse it and reading would wait for it for ever.
    if (!isPlayableSentence(chunk)) {
      options.emit({ type: "PLAYBACK_ERROR", error: new Error(INVALID_SENTENCE_ARTIFACT) });
      return;
    }
    const pcmHash = hashPcm16(chunk.samples);
    const frameCount = chunk.samples.length;
    const audio = {
      pcmHash,
      frameCount,
      sampleRate: chunk.sampleRate,
      channels: 1,
      durationSeconds: frameCount / chunk.sampleRate,
      bytes: 2 * frameCount,
    };
    if (!markReady(this.session, ordinal, token, audio)) return;
    this.finished.set(ordinal, { chunk, token, rateRevision, pcmHash, spec: options.spec });
    this.handOver();
  }

  /** Gives the queue every finished sentence that is next in reading order. */
  private handOver(): void {
    const { session, options } = this;
    for (let f = this.finished.get(this.due); f; f = this.finished.get(this.due)) {
      this.finished.delete(this.due);
      session.scheduler?.addChunk(f.chunk);
      options.emit({
        type: "RENDER_COMPLETE",
        ordinal: this.due,
        renderToken: f.token,
        rateRevision: f.rateRevision,
        pcmHash: f.pcmHash,
        chunk: f.chunk,
        renderSpec: f.spec,
      });
      this.due += 1;
    }
    if (!session.endOfBookKnown && this.due >= session.sourceSentences.length && this.inFlight <= 1) session.scheduler?.startBuffered();
  }

  private refill(): void {
    const { session, options } = this;
    this.refilling = true;
    const length = session.sourceSentences.length;
    setTimeout(() => {
      if (options.live() && this.refilling && this.inFlight === 0 && session.sourceSentences.length === length) session.scheduler?.startBuffered();
    }, REFILL_FALLBACK_MS);
    Promise.resolve()
      .then(() => options.adapter.refillSource())
      .catch(() => undefined)
      .then(() => {
        this.refilling = false;
        if (!options.live()) return;
        if (session.sourceSentences.length > length || session.endOfBookKnown) this.run();
        else session.scheduler?.startBuffered();
      });
  }
}
