// One book of the shown week on the reading-history card: a toggle with the
// cover and totals, and when expanded the book's days.
import { durationLabel, fromDateKey, type BookSummary } from "./summary";

const dayTerm = new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric" });

export interface WeekBookRowProps {
  book: BookSummary;
  coverUrl: string | null;
  expanded: boolean;
  selectedDate: string;
  onToggle: () => void;
}

export function WeekBookRow({ book, coverUrl, expanded, selectedDate, onToggle }: WeekBookRowProps) {
  return (
    <li className="reading-history__book">
      <button type="button" className="reading-history__toggle" aria-expanded={expanded} onClick={onToggle}>
        {coverUrl ? (
          <img className="reading-history__cover" src={coverUrl} alt="" />
        ) : (
          <span className="reading-history__cover reading-history__cover--placeholder" aria-hidden="true">
            Aa
          </span>
        )}
        <span className="reading-history__name">
          <span className="reading-history__title">{book.title || "Untitled"}</span>
          <span className="reading-history__author">{book.author}</span>
        </span>
        <span className="reading-history__book-totals">
          <span>{durationLabel(book.readingSeconds)} reading</span>
          <span>{durationLabel(book.listeningSeconds)} listening</span>
        </span>
        <span className="reading-history__sign" aria-hidden="true">
          {expanded ? "\u2212" : "+"}
        </span>
      </button>
      {expanded && (
        <dl className="reading-history__days">
          {book.days.map((day) => {
            const selected = day.date === selectedDate;
            return (
              <div key={day.date} className="reading-history__day" data-selected={selected || undefined} aria-current={selected ? "date" : undefined}>
                <dt>
                  {dayTerm.format(fromDateKey(day.date))}
                  {selected && <span className="sr-only">, selected date</span>}
                </dt>
                <dd>
                  {durationLabel(day.readingSeconds)} reading · {durationLabel(day.listeningSeconds)} listening
                </dd>
              </div>
            );
          })}
        </dl>
      )}
    </li>
  );
}
