// The activity chart's grid: the last 52 weeks as columns of seven local
// days, Sunday at the top, and each day's strength.
import { toLocalDateKey } from "./dateKeys";
import { ACTIVE_DAY_SECONDS } from "./summary";

export const WEEKS = 52;

/** Arrow keys move the selection by this many days. */
export const KEY_STEPS: Readonly<Record<string, number>> = { ArrowUp: -1, ArrowDown: 1, ArrowLeft: -7, ArrowRight: 7 };

export interface ActivityDay {
  date: string;
  /** Local midnight at the start of the day. */
  start: Date;
  /** 0 for Sunday to 6 for Saturday. */
  row: number;
  column: number;
}

/** `weeks` columns of seven days ending with the current week, future days included. */
export function getReadingActivityDays(today: Date, weeks: number = WEEKS): ActivityDay[] {
  const y = today.getFullYear();
  const m = today.getMonth();
  const first = today.getDate() - today.getDay() - 7 * (weeks - 1);
  return Array.from({ length: weeks * 7 }, (_, i) => {
    const start = new Date(y, m, first + i);
    return { date: toLocalDateKey(start), start, row: i % 7, column: Math.floor(i / 7) };
  });
}

/** Strength of a day known only from the earlier format's value. */
export function getActivityLevel(value: number): number {
  if (!(value > 0)) return 0;
  if (value <= 2) return 1;
  if (value <= 5) return 2;
  if (value <= 8) return 3;
  return 4;
}

/** Strength of a day in the history from its reading and listening seconds. */
export function historyLevel(seconds: number): number {
  if (seconds < ACTIVE_DAY_SECONDS) return 1;
  if (seconds < 900) return 2;
  if (seconds < 1800) return 3;
  return 4;
}
