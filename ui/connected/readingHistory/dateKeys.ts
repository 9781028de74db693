// Day keys and day splitting. The reading history counts local calendar
// days; usage events and the read-aloud totals count UTC days. A key is
// "yyyy-MM-dd" either way.

/** The whole text is a date key: four digits, two, two, joined by hyphens. */
export const DATE_KEY = /^\d{4}-\d{2}-\d{2}$/;

/** A UTC day; UTC days start at whole multiples of it since the epoch. */
export const DAY_MS = 86_400_000;

/** Seconds per day key. */
export type DailyTotals = Record<string, number>;

const pad = (n: number) => String(n).padStart(2, "0");

export function toLocalDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The UTC date of an epoch-millisecond time. */
export function utcDate(time: number): string {
  return new Date(time).toISOString().slice(0, 10);
}

/** The start of the local calendar day after the one holding `time` (23 or 25 hours away at a clock change). */
export function nextLocalMidnight(time: number): number {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}

export interface DayPiece {
  date: string;
  from: number;
  to: number;
  seconds: number;
}

/** The span from `from` to `to` (epoch ms) cut at local midnights. */
export function splitByDay(from: number, to: number): DayPiece[] {
  const pieces: DayPiece[] = [];
  if (!Number.isFinite(from) || !Number.isFinite(to)) return pieces;
  let cursor = from;
  while (cursor < to) {
    const end = Math.min(to, nextLocalMidnight(cursor));
    pieces.push({ date: toLocalDateKey(new Date(cursor)), from: cursor, to: end, seconds: (end - cursor) / 1000 });
    cursor = end;
  }
  return pieces;
}

/** Adds the span (epoch ms) to `totals`, split at UTC midnights; answers `totals`. */
export function addDailySeconds(totals: DailyTotals, from: number, to: number): DailyTotals {
  if (!Number.isFinite(from) || !Number.isFinite(to)) return totals;
  let start = from;
  while (start < to) {
    const end = Math.min(to, Math.floor(start / DAY_MS) * DAY_MS + DAY_MS);
    const day = utcDate(start);
    totals[day] = (totals[day] ?? 0) + (end - start) / 1000;
    start = end;
  }
  return totals;
}
