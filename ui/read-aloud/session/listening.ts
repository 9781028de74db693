// Listening time for the reading history, and the read-aloud usage events.
// Both are plain objects with injected clocks so that the driver and the
// tests give them times.
import { addDailySeconds, type DailyTotals } from "../../connected";
import type { TtsStatus } from "../voices/settings";

export type RecordSpan = (fromWallMs: number, toWallMs: number) => void;

/** Counts audible system-voice time; snapshots close the running span. */
export class ListeningClock {
  startedAt: number | null = null;
  startedWallAt = 0;
  totals: DailyTotals = {};

  constructor(private readonly record: RecordSpan) {}

  snapshot(now: number): DailyTotals {
    if (this.startedAt !== null) {
      const n = Math.max(0, now - this.startedAt);
      if (n > 0) {
        this.record(this.startedWallAt, this.startedWallAt + n);
        addDailySeconds(this.totals, this.startedWallAt, this.startedWallAt + n);
      }
      this.startedWallAt += n;
      this.startedAt = now;
    }
    return { ...this.totals };
  }

  setPlaying(playing: boolean, now: number, wallNow: number): void {
    this.snapshot(now);
    this.startedAt = playing ? now : null;
    this.startedWallAt = wallNow;
  }
}

export interface DesktopListeningSample {
  seconds: number;
  sampledAt: number;
  totals: DailyTotals;
}

export function createDesktopListeningSample(wallNow: number): DesktopListeningSample {
  return { seconds: 0, sampledAt: wallNow, totals: {} };
}

/** Counts the audio played since the last sample as the span just before now. */
export function sampleDesktopListening(sample: DesktopListeningSample, playedSeconds: number, wallNow: number, record: RecordSpan): void {
  const played = Number.isFinite(playedSeconds) ? playedSeconds : sample.seconds;
  const from = Math.max(sample.sampledAt, wallNow - Math.max(0, played - sample.seconds) * 1000);
  if (wallNow > from) {
    addDailySeconds(sample.totals, from, wallNow);
    record(from, wallNow);
  }
  sample.seconds = played;
  sample.sampledAt = wallNow;
}

export function mergeDailyTotals(a: DailyTotals, b: DailyTotals): DailyTotals {
  const out = { ...a };
  for (const [day, seconds] of Object.entries(b)) out[day] = (out[day] ?? 0) + seconds;
  return out;
}

// ---- analytics ----

const STALL_MIN_MS = 500;
export const NO_TEXT_ERROR = "No text to read";

export type ReadAloudEndReason = "finished" | "app_closed" | "account_changed" | "book_closed" | "stopped";
export type SetupData = Record<string, unknown>;
type Track = (name: string, data: Record<string, unknown>) => void;

interface Attempt {
  startedAt: number;
  resumed: boolean;
  firstAudioAt: number | null;
  phase: "buffering" | "playing";
  phaseAt: number;
  playedMs: number;
  stalls: number;
  stallMs: number;
  error: boolean;
  noText: boolean;
}

const oneDecimal = (ms: number) => Math.round(ms / 100) / 10;

export class ReadAloudMetrics {
  private attempt: Attempt | null = null;
  private lastStatus: TtsStatus = "idle";
  private lastError: string | null = null;
  private endReason: ReadAloudEndReason | null = null;
  private closed = false;

  constructor(private readonly track: Track) {}

  noteEndReason(reason: ReadAloudEndReason): void {
    this.endReason = reason;
  }

  update(status: TtsStatus, error: string | null, setup: SetupData, now: number): void {
    const a = this.attempt;
    if (a && error && error !== this.lastError) {
      if (error === NO_TEXT_ERROR) a.noText = true;
      else a.error = true;
    }
    this.lastError = error;
    const previous = this.lastStatus;
    if (status === previous) return;
    this.lastStatus = status;
    const active = status === "buffering" || status === "playing";
    if (this.closed) {
      if (!active) this.closed = false;
      return;
    }
    if (a) {
      this.closePhase(a, now);
      if (active) {
        if (status === "playing" && a.firstAudioAt === null) this.firstAudio(a, setup, now);
        a.phase = status;
        a.phaseAt = now;
      } else {
        this.finish(a, this.reasonFor(a, status), setup, now);
      }
      return;
    }
    if (!active) return;
    const started: Attempt = {
      startedAt: now,
      resumed: previous === "paused",
      firstAudioAt: null,
      phase: status,
      phaseAt: now,
      playedMs: 0,
      stalls: 0,
      stallMs: 0,
      error: false,
      noText: false,
    };
    this.attempt = started;
    if (status === "playing") this.firstAudio(started, setup, now);
  }

  close(setup: SetupData, now: number): void {
    const a = this.attempt;
    if (a) {
      this.closePhase(a, now);
      this.finish(a, "app_closed", setup, now);
    }
    this.closed = true;
  }

  private closePhase(a: Attempt, now: number): void {
    const span = Math.max(0, now - a.phaseAt);
    if (a.phase === "playing") a.playedMs += span;
    else if (a.firstAudioAt !== null && span >= STALL_MIN_MS) {
      a.stalls += 1;
      a.stallMs += span;
    }
    a.phaseAt = now;
  }

  private firstAudio(a: Attempt, setup: SetupData, now: number): void {
    a.firstAudioAt = now;
    if (!a.resumed) this.track("read_aloud_first_audio", { waitSeconds: oneDecimal(now - a.startedAt), ...setup });
  }

  private reasonFor(a: Attempt, status: TtsStatus): string {
    if (a.error) return "error";
    if (a.noText) return "no_text";
    if (this.endReason) return this.endReason;
    return status === "paused" ? "paused" : "stopped";
  }

  private finish(a: Attempt, reason: string, setup: SetupData, now: number): void {
    this.track("read_aloud_stopped", {
      reason,
      resumed: a.resumed,
      gotAudio: a.firstAudioAt !== null,
      waitSeconds: oneDecimal((a.firstAudioAt ?? now) - a.startedAt),
      playedSeconds: Math.round(a.playedMs / 1000),
      stalls: a.stalls,
      stallSeconds: Math.round(a.stallMs / 1000),
      ...setup,
    });
    this.attempt = null;
    this.endReason = null;
  }
}
