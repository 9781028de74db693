// Joins the reading spans of one sampling step that follow each other for
// the same book and owner, so each step writes one span to the history.
import type { HistoryContext } from "./historyRecord";

export interface HistoryBook {
  contentKey: string;
  title: string;
  author: string;
}

export type WriteSpan = (context: HistoryContext, from: number, to: number) => void;

interface Pending {
  book: HistoryBook;
  owner: string;
  from: number;
  to: number;
}

export class SpanJoiner {
  private pending: Pending | null = null;

  constructor(private readonly write: WriteSpan) {}

  /** A span without a book, or not ending after it starts, is dropped. */
  add(book: HistoryBook | null | undefined, owner: string, from: number, to: number): void {
    if (!book || !(to > from)) return;
    const p = this.pending;
    if (p && p.book === book && p.owner === owner && p.to === from) {
      p.to = to;
      return;
    }
    this.flush();
    this.pending = { book, owner, from, to };
  }

  /** Writes the pending span, if any. */
  flush(): void {
    const p = this.pending;
    this.pending = null;
    if (p) this.write({ contentKey: p.book.contentKey, title: p.book.title, author: p.book.author, userId: p.owner }, p.from, p.to);
  }
}
