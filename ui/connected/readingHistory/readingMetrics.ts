// Counts reading time and reports reading and listening time as usage
// events per UTC day. Times are epoch milliseconds and come from the caller,
// so the counting runs the same on a fake clock.
import { addDailySeconds, DATE_KEY, type DailyTotals } from "./dateKeys";

/** Reading stops counting this long after the last interaction. */
export const READING_IDLE_MS = 300_000;
export const METRICS_SAMPLE_MS = 15_000;
/** A longer interval between samples (a sleeping computer) counts nothing. */
export const MAX_COUNTED_INTERVAL_MS = 30_000;
/** Unsent time below this waits unless the flush is forced; a day from this total on is engaged. */
export const EVENT_THRESHOLD_SECONDS = 60;
export const MEASUREMENT_VERSION = 2;

export type EmitEvent = (name: string, properties: Record<string, unknown>) => void;
export type RecordSpan = (from: number, to: number) => void;

const round3 = (n: number) => Math.round(n * 1000) / 1000;

/** Per date, how much `after` grew over `before`; only growth is kept. */
export function listeningDelta(before: DailyTotals, after: DailyTotals): DailyTotals {
  const out: DailyTotals = {};
  for (const [date, value] of Object.entries(after)) {
    const grown = value - (before[date] ?? 0);
    if (Number.isFinite(grown) && grown > 0) out[date] = grown;
  }
  return out;
}

export class ReadingMetrics {
  lastSampleAt: number;
  lastActivityAt: number;
  reading = false;
  listening = false;
  readonly readingTotals: DailyTotals = {};
  readonly listeningTotals: DailyTotals = {};
  readonly sentReading: DailyTotals = {};
  readonly sentListening: DailyTotals = {};
  readonly engagedDays = new Set<string>();

  constructor(
    private readonly emit: EmitEvent,
    now: number = Date.now(),
    private readonly recordReading?: RecordSpan,
  ) {
    this.lastSampleAt = now;
    this.lastActivityAt = now;
  }

  /** Counts the interval that just ended under the state that held during it, then takes the new one. */
  setState(reading: boolean, listening: boolean, now: number = Date.now()): void {
    this.sample(now);
    if (reading && !this.reading) this.lastActivityAt = now;
    this.reading = reading;
    this.listening = listening;
  }

  interact(now: number = Date.now()): void {
    this.sample(now);
    this.lastActivityAt = now;
  }

  sample(now: number = Date.now()): void {
    const interval = now - this.lastSampleAt;
    if (this.reading && !this.listening && interval > 0 && interval <= MAX_COUNTED_INTERVAL_MS) {
      const from = this.lastSampleAt;
      const to = Math.min(now, this.lastActivityAt + READING_IDLE_MS);
      if (to > from) {
        this.recordReading?.(from, to);
        addDailySeconds(this.readingTotals, from, to);
      }
    }
    this.lastSampleAt = now;
    this.flush(false);
  }

  /** Adds the read-aloud client's growth in listening seconds per UTC date. */
  addListening(totals: DailyTotals): void {
    for (const [date, value] of Object.entries(totals)) {
      if (DATE_KEY.test(date) && typeof value === "number" && Number.isFinite(value) && value > 0) {
        this.listeningTotals[date] = (this.listeningTotals[date] ?? 0) + value;
      }
    }
    this.flush(false);
  }

  flush(force = true): void {
    const dates = new Set([...Object.keys(this.readingTotals), ...Object.keys(this.listeningTotals)]);
    for (const date of dates) {
      this.report("reading_activity", this.readingTotals, this.sentReading, date, force);
      this.report("listening_activity", this.listeningTotals, this.sentListening, date, force);
      const total = (this.readingTotals[date] ?? 0) + (this.listeningTotals[date] ?? 0);
      if (total >= EVENT_THRESHOLD_SECONDS && !this.engagedDays.has(date)) {
        this.engagedDays.add(date);
        this.emit("reading_engaged", { measurementVersion: MEASUREMENT_VERSION, activityDate: date, totalSeconds: round3(total) });
      }
    }
  }

  private report(event: string, totals: DailyTotals, sent: DailyTotals, date: string, force: boolean): void {
    const unsent = (totals[date] ?? 0) - (sent[date] ?? 0);
    if (!(unsent > 0) || (!force && unsent < EVENT_THRESHOLD_SECONDS)) return;
    sent[date] = totals[date];
    this.emit(event, { measurementVersion: MEASUREMENT_VERSION, activityDate: date, durationSeconds: round3(unsent) });
  }
}
