// The book and owner that listening time is recorded against. The reading
// metrics set it while a book is open; the read-aloud client captures it
// when a session starts and records that session's spans against it.
import type { HistoryContext } from "./historyRecord";
import { historyStore } from "./historyStore";

let current: HistoryContext | null = null;

export function setHistoryContext(context: HistoryContext | null): void {
  current = context;
}

export function getHistoryContext(): HistoryContext | null {
  return current;
}

/**
 * Records listening from `from` to `to` (epoch ms). Left out, the context is
 * the current one; given as null it records nothing. A failed save is already
 * the store's failed flag, so it is not passed on.
 */
export function recordListening(from: number, to: number, ...context: [HistoryContext | null | undefined] | []): void {
  const target = context.length > 0 ? context[0] : current;
  if (!target || !(to > from)) return;
  historyStore.record(target, from, to, "listening").catch(() => undefined);
}
