// The Home view's reading-history card: a week of reading and listening,
// its books and days, navigation by week and date, the year's activity
// chart, and the question about adopting signed-out history.
import { useId, useMemo, useState } from "react";
import { toLocalDateKey } from "./dateKeys";
import { useReadingHistory } from "./historyController";
import { ReadingActivityChart } from "./ReadingActivityChart";
import { durationLabel, fromDateKey, shiftDays, summarizeHistory, weekStart } from "./summary";
import { WeekBookRow } from "./WeekBookRow";
import "./readingHistory.css";

/** What the card reads of a library book. */
export interface HistoryShelfBook {
  contentKey?: string | null;
  coverUrl?: string | null;
}

const rangeStart = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
const rangeEnd = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" });

export function ReadingHistory({ books }: { books: readonly HistoryShelfBook[] }) {
  const { entries, loading, error, needsMerge, chooseMerge } = useReadingHistory();
  const headingId = useId();
  const now = new Date();
  const today = toLocalDateKey(now);
  const [selectedDate, setSelectedDate] = useState(today);
  const [expanded, setExpanded] = useState<string | null>(null);

  const shownStart = weekStart(fromDateKey(selectedDate));
  const shownKey = toLocalDateKey(shownStart);
  const currentKey = toLocalDateKey(weekStart(now));
  const isCurrentWeek = shownKey === currentKey;
  const endKey = toLocalDateKey(shiftDays(shownStart, 7));
  const week = useMemo(() => summarizeHistory(entries, shownKey, endKey), [entries, shownKey, endKey]);
  const allDays = useMemo(() => summarizeHistory(entries).days, [entries]);
  const covers = useMemo(() => new Map(books.filter((b) => b.contentKey && b.coverUrl).map((b) => [b.contentKey!, b.coverUrl!])), [books]);
  const nothingToShow = error && week.books.length === 0;

  return (
    <section className="reading-history" aria-labelledby={headingId}>
      <div className="reading-history__totals" aria-live="polite">
        <div className="reading-history__figure">
          <span className="reading-history__label">Reading &amp; listening</span>
          <span className="reading-history__value">{loading ? "Loading\u2026" : nothingToShow ? "Unavailable" : durationLabel(week.seconds)}</span>
        </div>
        <div className="reading-history__figure">
          <span className="reading-history__label">Active days</span>
          <span className="reading-history__value">{loading || nothingToShow ? "\u2014" : week.activeDays}</span>
        </div>
      </div>
      {error && (
        <p className="reading-history__alert" role="alert">
          Reading history could not sync or save. Showing available history.
        </p>
      )}
      {needsMerge && (
        <div className="reading-history__merge">
          <p>Add this device’s signed-out reading history to your account?</p>
          <div className="reading-history__merge-buttons">
            <button type="button" className="reading-history__button" onClick={() => chooseMerge(true)}>
              Add history
            </button>
            <button type="button" className="reading-history__button" onClick={() => chooseMerge(false)}>
              Keep separate
            </button>
          </div>
        </div>
      )}
      <ReadingActivityChart historyDays={allDays} selectedDate={selectedDate} onSelectDate={setSelectedDate} />
      <div className="reading-history__heading-row">
        <h2 id={headingId} className="reading-history__heading">
          {isCurrentWeek ? "This week" : "Reading history"}
        </h2>
        <div className="reading-history__controls">
          <button
            type="button"
            className="reading-history__button"
            aria-label="Previous week"
            onClick={() => setSelectedDate(toLocalDateKey(shiftDays(shownStart, -7)))}
          >
            ←
          </button>
          <span className="reading-history__range">
            {rangeStart.format(shownStart)} – {rangeEnd.format(shiftDays(shownStart, 6))}
          </span>
          <button
            type="button"
            className="reading-history__button"
            aria-label="Next week"
            disabled={shownKey >= currentKey}
            onClick={() => setSelectedDate(toLocalDateKey(shiftDays(shownStart, 7)))}
          >
            →
          </button>
          <button type="button" className="reading-history__button" disabled={isCurrentWeek} onClick={() => setSelectedDate(today)}>
            This week
          </button>
        </div>
      </div>
      <label className="reading-history__date">
        <span>Go to date</span>
        <input
          type="date"
          value={selectedDate}
          max={today}
          onChange={(event) => {
            const value = event.target.value;
            if (value && value <= today) setSelectedDate(value);
          }}
        />
      </label>
      {loading ? (
        <p className="reading-history__status" role="status">
          Loading reading history…
        </p>
      ) : (
        week.books.length === 0 && !error && <p className="reading-history__status reading-history__empty">No reading recorded this week.</p>
      )}
      {week.books.length > 0 && (
        <ul className="reading-history__books">
          {week.books.map((book) => (
            <WeekBookRow
              key={book.contentKey}
              book={book}
              coverUrl={covers.get(book.contentKey) ?? null}
              expanded={expanded === book.contentKey}
              selectedDate={selectedDate}
              onToggle={() => setExpanded((current) => (current === book.contentKey ? null : book.contentKey))}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
