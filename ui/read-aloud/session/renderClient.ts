// The desktop side of session numbers and render tokens. `newSession` cancels
// every render still in flight and raises the core's session number, so a
// reply of an older session can only ever answer "Cancelled". One client
// lives for the page, its render-token counter never resets.
import { ttsSessionCommands, type InvokeFn, type TtsSessionCommands } from "../../platform";
import { parseRenderedSentence, type RenderedSentence } from "../playback/frame";
import { resolveTtsPlaybackRate } from "../voices/models";
import { downloadedRenderSpec, parseRenderIdentity, type RenderIdentity } from "./renderIdentity";
import type { RenderAdapter, RenderRequest } from "./types";

export type { InvokeFn };

interface DesktopRenderOptions {
  modelId: string;
  speakerId: number;
  playbackRate: number;
  /** Resume point inside the sentence at `startOrdinal`, in seconds of unsped audio. */
  startOrdinal?: number;
  startOffsetSeconds?: number;
  refillSource: () => Promise<unknown> | void;
  /** Extra render arguments (diagnostic context), merged into each call. */
  extraArgs?: (ordinal: number) => Record<string, unknown> | undefined;
}

export class TtsRenderClient {
  requestId = 0;
  private renderTokenCounter = 0;
  private readonly inFlight = new Set<number>();

  private readonly commands: TtsSessionCommands;

  /** `call` stands in for the core in tests. */
  constructor(call?: InvokeFn) {
    this.commands = ttsSessionCommands(call);
  }

  get inFlightTokens(): number[] {
    return [...this.inFlight];
  }

  /** Cancels outstanding renders and moves the core to a new session number. */
  async newSession(): Promise<number> {
    this.cancelInFlight();
    const id = await this.commands.setActiveId(this.requestId + 1);
    this.requestId = id;
    return id;
  }

  /** The core's render identity for a model; fails while the model is not downloaded. */
  async renderIdentity(modelId: string): Promise<RenderIdentity> {
    return parseRenderIdentity(await this.commands.renderIdentity(modelId));
  }

  cancelInFlight(): void {
    for (const renderToken of this.inFlight) void this.commands.cancelRender(renderToken).catch(() => undefined);
    this.inFlight.clear();
  }

  createAdapter(options: DesktopRenderOptions): RenderAdapter {
    const requestId = this.requestId;
    if (requestId === 0) throw new Error("TTS session is not active");
    const rate = resolveTtsPlaybackRate(options.playbackRate);
    let offsetPending = (options.startOffsetSeconds ?? 0) > 0;
    return {
      prepareRenderSpec: async () => downloadedRenderSpec(await this.renderIdentity(options.modelId), options.modelId, options.speakerId, rate),
      render: async ({ ordinal, sentence }: RenderRequest): Promise<RenderedSentence> => {
        let offsetSeconds = 0;
        if (offsetPending && ordinal === (options.startOrdinal ?? 0)) {
          offsetSeconds = options.startOffsetSeconds ?? 0;
          offsetPending = false;
        }
        this.renderTokenCounter += 1;
        const renderToken = this.renderTokenCounter;
        this.inFlight.add(renderToken);
        try {
          const bytes = await this.commands.renderSentence({
            text: sentence.text,
            sid: options.speakerId,
            modelId: options.modelId,
            requestId,
            renderToken,
            playbackRate: rate,
            offsetSeconds,
            // A resume point at the sentence's very end (a speed change there)
            // gets the core's moment of silence, and reading goes on.
            ...(offsetSeconds > 0 ? { silentPastEnd: true } : {}),
            ...options.extraArgs?.(ordinal),
          });
          const parsed = parseRenderedSentence(bytes, sentence.text, requestId, ordinal);
          return { ...parsed, playbackRate: rate, sourceOffsetSeconds: offsetSeconds };
        } finally {
          this.inFlight.delete(renderToken);
        }
      },
      cancel: () => this.cancelInFlight(),
      refillSource: () => options.refillSource(),
      maxConcurrency: 1,
    };
  }
}
