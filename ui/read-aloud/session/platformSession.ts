// The platform voices' side of a session: the web view's system voice and the
// phone's voices speak one sentence per call and render nothing ahead, so
// each sentence walks the unit states up to "scheduled" at once and is
// handed to the adapter; the adapter's start and end reports then move the
// cursor, and the end of one sentence speaks the next.
//
// One lives beside its coordinator; it holds the adapter of the current
// session only. Speech completes later and in any order, so every step is
// checked against the adapter and session it started with.
import type { SourceSentence } from "./segmentation";
import type { ScheduleInfo } from "../playback/types";
import type { CoordinatorEvent, PlatformAdapter } from "./types";
import { describeUnit, discoverUnit, markPlatformReady, startRendering, type UnitWindow } from "./units";

/** What the platform path reads of its session, and the later unit steps the coordinator takes on its reports. */
interface PlatformSessionHost extends UnitWindow {
  readonly sourceSentences: readonly SourceSentence[];
  readonly endOfBookKnown: boolean;
  schedulePlatform(ordinal: number, schedule: ScheduleInfo): boolean;
  audioStarted(ordinal: number, token: string): boolean;
  naturalEnd(ordinal: number, token: string): boolean;
  audioCancelled(ordinal: number, token: string): boolean;
  /** The cursor's cancelled sentence that was heard to its end anyway; answers its schedule token. */
  cancelledAudioFinished(ordinal: number): string | null;
}

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

export class PlatformSession {
  private adapter: PlatformAdapter | null = null;
  private active: { ordinal: number; token: string } | null = null;
  private nextScheduleNumber = 1;

  constructor(
    private readonly host: PlatformSessionHost,
    private readonly emit: (event: CoordinatorEvent) => void,
  ) {}

  begin(ordinal: number, adapter: PlatformAdapter): void {
    this.adapter = adapter;
    void this.speak(ordinal, { resume: false });
  }

  /** Lets go of the session's adapter and silences it. */
  drop(): void {
    const adapter = this.adapter;
    this.adapter = null;
    this.active = null;
    if (adapter) {
      try {
        adapter.stop();
      } catch (error) {
        console.error("TTS platform adapter stop failed:", error);
      }
    }
  }

  async speak(ordinal: number, options: { resume?: boolean } = {}): Promise<void> {
    const { host } = this;
    const adapter = this.adapter;
    const session = host.sessionId;
    if (!adapter || session === null) return;
    const live = () => this.adapter === adapter && host.sessionId === session;
    let sentence = host.sourceSentences[ordinal];
    while (!sentence) {
      if (host.endOfBookKnown) {
        this.emit({ type: "PLAYBACK_COMPLETE" });
        return;
      }
      const length = host.sourceSentences.length;
      try {
        await adapter.refillSource();
      } catch {
        // A failed refill is a source that did not grow.
      }
      if (!live() || !(host.sourceSentences.length > length || host.endOfBookKnown)) return;
      sentence = host.sourceSentences[ordinal];
    }
    const descriptor = describeUnit(ordinal, sentence, adapter.renderSpec());
    const existed = host.units.has(ordinal);
    if (!discoverUnit(host, descriptor)) return;
    if (!existed) this.emit({ type: "SOURCE_EMIT", ordinal, descriptor });
    const renderToken = `platform-render:${host.rateRevision}:${ordinal}`;
    if (!startRendering(host, ordinal, renderToken)) return;
    if (!markPlatformReady(host, ordinal, renderToken, { platform: "native-os", artifactId: renderToken })) return;
    const scheduleToken = `platform-schedule:${this.nextScheduleNumber++}`;
    const schedule = { token: scheduleToken, startAt: 0, endAt: 1 };
    if (!host.schedulePlatform(ordinal, schedule)) return;
    this.active = { ordinal, token: scheduleToken };
    this.emit({ type: "SCHEDULED", ordinal, schedule });
    try {
      await adapter.speak({ ordinal, sentence, scheduleToken, resume: options.resume === true });
    } catch (error) {
      if (live()) this.emit({ type: "PLAYBACK_ERROR", error: asError(error) });
    }
  }

  audioStarted(ordinal: number): boolean {
    const active = this.active;
    if (!active || active.ordinal !== ordinal || !this.host.audioStarted(ordinal, active.token)) return false;
    this.emit({ type: "AUDIO_START", ordinal, scheduleToken: active.token, text: this.host.sourceSentences[ordinal]?.text ?? "" });
    return true;
  }

  audioEnded(ordinal: number): boolean {
    const active = this.active;
    if (!active || active.ordinal !== ordinal || !this.host.naturalEnd(ordinal, active.token)) return false;
    this.emit({ type: "AUDIO_NATURAL_END", ordinal, scheduleToken: active.token });
    this.active = null;
    void this.speak(ordinal + 1);
    return true;
  }

  audioCompletedAfterCancel(ordinal: number): boolean {
    if (this.active) return false;
    const token = this.host.cancelledAudioFinished(ordinal);
    if (token === null) return false;
    this.emit({ type: "AUDIO_NATURAL_END", ordinal, scheduleToken: token });
    void this.speak(this.host.cursor);
    return true;
  }

  audioError(error: unknown): void {
    if (this.host.sessionId === null) return;
    this.emit({ type: "PLAYBACK_ERROR", error: asError(error) });
  }

  resume(): void {
    void this.speak(this.host.cursor, { resume: true });
  }

  cancel(): boolean {
    const active = this.active;
    this.active = null;
    if (active && this.host.audioCancelled(active.ordinal, active.token)) {
      this.emit({ type: "AUDIO_CANCEL", ordinal: active.ordinal, scheduleToken: active.token });
    }
    const adapter = this.adapter;
    if (!adapter) return false;
    adapter.stop();
    return true;
  }
}
