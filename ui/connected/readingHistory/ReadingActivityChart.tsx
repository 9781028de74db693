// The last 52 weeks as a grid of day buttons whose strength shows the day's
// reading and listening. One button is in the tab order; arrows move the
// selection by a day or a week.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { getActivityLevel, getReadingActivityDays, historyLevel, KEY_STEPS, WEEKS, type ActivityDay } from "./activityDays";
import { nextLocalMidnight, toLocalDateKey } from "./dateKeys";
import { readReadingActivity } from "./legacyActivity";
import { ACTIVE_DAY_SECONDS, durationLabel, fromDateKey, shiftDateKey, type DayTotal } from "./summary";
import "./readingActivityChart.css";

export interface ReadingActivityChartProps {
  historyDays?: readonly DayTotal[];
  selectedDate: string;
  onSelectDate: (date: string) => void;
}

/** The earlier format's day values, read once when the chart is first shown. */
export function useReadingActivity(): Record<string, number> {
  const [activity] = useState(readReadingActivity);
  return activity;
}

/** The current time, renewed 100 ms after each local midnight. */
function useToday(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setTimeout(() => setNow(new Date()), nextLocalMidnight(now.getTime()) + 100 - Date.now());
    return () => clearTimeout(timer);
  }, [now]);
  return now;
}

const dayText = new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric", year: "numeric" });
const monthText = new Intl.DateTimeFormat(undefined, { month: "short" });

interface MonthLabel {
  key: string;
  text: string;
  column: number;
}

function monthLabels(days: readonly ActivityDay[]): MonthLabel[] {
  const labels: MonthLabel[] = [];
  const seen = new Set<string>();
  for (const day of days) {
    if (day.start.getDate() > 7) continue;
    const key = day.date.slice(0, 7);
    if (seen.has(key)) continue;
    seen.add(key);
    labels.push({ key, text: monthText.format(day.start), column: day.column });
  }
  return labels;
}

export function ReadingActivityChart({ historyDays = [], selectedDate, onSelectDate }: ReadingActivityChartProps) {
  const now = useToday();
  const legacy = useReadingActivity();
  const days = useMemo(() => getReadingActivityDays(now, WEEKS), [now]);
  const today = toLocalDateKey(now);
  const history = useMemo(() => new Map(historyDays.map((d) => [d.date, d.readingSeconds + d.listeningSeconds])), [historyDays]);
  const inGrid = useMemo(() => new Set(days.map((d) => d.date)), [days]);
  const scroller = useRef<HTMLDivElement>(null);
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const focusWanted = useRef<string | null>(null);

  useEffect(() => {
    const el = scroller.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [days]);

  useEffect(() => {
    if (focusWanted.current !== selectedDate) return;
    focusWanted.current = null;
    buttons.current.get(selectedDate)?.focus();
  }, [selectedDate]);

  const tabStop = inGrid.has(selectedDate) ? selectedDate : today;

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const step = KEY_STEPS[event.key];
    if (step === undefined) return;
    const target = shiftDateKey(tabStop, step);
    if (!inGrid.has(target) || target > today) return;
    event.preventDefault();
    focusWanted.current = target;
    onSelectDate(target);
  };

  let activeDays = 0;
  const cells = days.map((day) => {
    const seconds = history.get(day.date);
    const old = legacy[day.date] ?? 0;
    const level = seconds !== undefined ? historyLevel(seconds) : getActivityLevel(old);
    if ((seconds ?? 0) >= ACTIVE_DAY_SECONDS || old > 0) activeDays++;
    const what = seconds !== undefined ? durationLabel(seconds) : old > 0 ? "Earlier activity; duration unavailable" : "no reading activity";
    const label = `${dayText.format(fromDateKey(day.date))}: ${what}`;
    return (
      <button
        key={day.date}
        ref={(el) => {
          if (el) buttons.current.set(day.date, el);
          else buttons.current.delete(day.date);
        }}
        type="button"
        className="reading-activity__day"
        data-level={level}
        data-tone={day.row}
        data-date={day.date}
        style={{ gridColumn: day.column + 1, gridRow: day.row + 1 }}
        aria-label={label}
        title={label}
        aria-pressed={day.date === selectedDate}
        disabled={day.start.getTime() > now.getTime()}
        tabIndex={day.date === tabStop ? 0 : -1}
        onClick={() => onSelectDate(day.date)}
        onKeyDown={onKeyDown}
      />
    );
  });

  return (
    <figure
      className="reading-activity page-enter page-enter--delay-1"
      aria-label={`Reading activity for the past year. ${activeDays} active ${activeDays === 1 ? "day" : "days"}.`}
    >
      <div className="reading-activity__scroller" ref={scroller}>
        <div className="reading-activity__canvas">
          <div className="reading-activity__grid">{cells}</div>
          <div className="reading-activity__months" aria-hidden="true">
            {monthLabels(days).map((m) => (
              <span key={m.key} className="reading-activity__month" style={{ gridColumn: m.column + 1 }}>
                {m.text}
              </span>
            ))}
          </div>
        </div>
      </div>
    </figure>
  );
}
