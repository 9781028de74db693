// The diagnostic trace of a read-aloud session. A test build or a bug hunt
// installs a recorder factory on the page (`__pelioCreateTtsTraceRecorder`);
// the trace turns coordinator events into the recorder's flat records, saves
// each rendered sentence as an artifact, and lets the recorder add its own
// keys to render calls. Without a recorder every call here costs nothing, and
// a recorder that throws never breaks reading.
import type { CoordinatorEvent } from "./types";

export interface TraceRecorder {
  emit?(event: Record<string, unknown>): void;
  flush?(): void;
  saveArtifact?(artifact: Record<string, unknown>): void;
  nativeDiagnosticContext?(ordinal: number): Record<string, unknown> | undefined;
}

export type TraceRecorderFactory = (sessionId: string) => TraceRecorder | null | undefined;

/** The only keys a recorder may add to a render call: it never replaces a render argument. */
const DIAGNOSTIC_KEYS = ["diagnosticSessionId", "diagnosticOrdinal"] as const;

function pageTraceFactory(): TraceRecorderFactory | undefined {
  const f = (globalThis as { __pelioCreateTtsTraceRecorder?: unknown }).__pelioCreateTtsTraceRecorder;
  return typeof f === "function" ? (f as TraceRecorderFactory) : undefined;
}

export class SessionTrace {
  private recorder: TraceRecorder | null = null;

  /** `factory` stands in for the page's recorder factory in tests. */
  constructor(private readonly factory?: () => TraceRecorderFactory | undefined) {}

  /** Opens the recorder of a new session (none when the page installs no factory). */
  start(sessionId: string): void {
    const factory = (this.factory ?? pageTraceFactory)();
    this.recorder = null;
    if (!factory) return;
    try {
      this.recorder = factory(sessionId) ?? null;
      this.recorder?.emit?.({ type: "SESSION_START", sessionId });
    } catch {
      this.recorder = null;
    }
  }

  stop(reason?: string): void {
    const r = this.recorder;
    this.recorder = null;
    if (!r) return;
    try {
      r.emit?.({ type: "SESSION_STOP", ...(reason ? { reason } : {}) });
      r.flush?.();
    } catch {
      // diagnostics never break reading
    }
  }

  /** The current recorder's extra render arguments, for the render adapter made now. */
  renderArgs(): ((ordinal: number) => Record<string, unknown>) | undefined {
    const recorder = this.recorder;
    if (!recorder?.nativeDiagnosticContext) return undefined;
    return (ordinal) => {
      const context = recorder.nativeDiagnosticContext?.(ordinal) ?? {};
      const out: Record<string, unknown> = {};
      for (const key of DIAGNOSTIC_KEYS) if (key in context) out[key] = context[key];
      return out;
    };
  }

  record(event: CoordinatorEvent | Record<string, unknown>): void {
    const r = this.recorder;
    if (!r?.emit) return;
    try {
      const e = event as CoordinatorEvent;
      switch (e.type) {
        case "LOCATION_CHANGED":
          r.emit({ type: e.type, locationRevision: e.revision, reason: e.cfi ?? "missing-cfi" });
          break;
        case "SOURCE_EMIT":
          r.emit({
            type: e.type,
            ordinal: e.ordinal,
            sourceOrderKey: e.descriptor.sourceOrderKey,
            sourceRange: JSON.stringify(e.descriptor.range),
            sourceTextHash: e.descriptor.sourceTextHash,
            spokenTextHash: e.descriptor.spokenTextHash,
          });
          break;
        case "RENDER_REQUEST":
          r.emit({
            type: e.type,
            ordinal: e.ordinal,
            renderToken: e.renderToken,
            rateRevision: e.rateRevision,
            sourceOrderKey: e.descriptor.sourceOrderKey,
            sourceTextHash: e.descriptor.sourceTextHash,
            spokenTextHash: e.descriptor.spokenTextHash,
          });
          break;
        case "RENDER_COMPLETE": {
          const frames = e.chunk.samples.length;
          const common = { ordinal: e.ordinal, renderToken: e.renderToken, rateRevision: e.rateRevision, pcmHash: e.pcmHash };
          r.emit({ type: e.chunk.cacheHit ? "CACHE_HIT" : "CACHE_MISS", ...common });
          r.emit({ type: "NATIVE_CHUNK", ...common, chunkSeq: 0, frameOffset: 0, frameCount: frames, totalFrameCount: frames, eos: true, sampleRate: e.chunk.sampleRate, channels: 1 });
          r.emit({ type: "RENDER_COMPLETE", ...common, frameCount: frames, totalFrameCount: frames, sampleRate: e.chunk.sampleRate, channels: 1 });
          r.saveArtifact?.({
            ordinal: e.ordinal,
            sourceText: e.chunk.text,
            spokenText: e.chunk.text,
            renderSpec: e.renderSpec,
            samples: e.chunk.samples,
            sampleRate: e.chunk.sampleRate,
          });
          break;
        }
        case "SCHEDULED":
          r.emit({ type: "SCHEDULE", ordinal: e.ordinal, scheduleToken: e.schedule.token, startAt: e.schedule.startAt, endAt: e.schedule.endAt });
          break;
        case "AUDIO_START":
        case "AUDIO_CANCEL":
        case "AUDIO_NATURAL_END":
          r.emit({ type: e.type, ordinal: e.ordinal, scheduleToken: e.scheduleToken });
          break;
        case "STATE_CHANGED":
          break;
        default:
          r.emit({ ...(event as Record<string, unknown>) });
      }
    } catch {
      // diagnostics never break reading
    }
  }
}
