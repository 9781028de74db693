// An in-memory key-value store file for the history store's tests, with
// switches that make its calls fail and a log of what was saved.
import type { HistoryFile } from "../historyStore";

export class FakeHistoryFile implements HistoryFile {
  values = new Map<string, unknown>();
  /** What each successful save wrote under "history", in order. */
  saved: unknown[] = [];
  opens = 0;
  failGet = false;
  failSave = false;

  constructor(stored?: unknown) {
    if (stored !== undefined) this.values.set("history", structuredClone(stored));
  }

  async get(key: string): Promise<unknown> {
    await Promise.resolve();
    if (this.failGet) throw "failed to read store";
    return structuredClone(this.values.get(key));
  }
  async set(key: string, value: unknown): Promise<void> {
    this.values.set(key, structuredClone(value));
  }
  async save(): Promise<void> {
    await Promise.resolve();
    if (this.failSave) throw "failed to save store: disk full";
    this.saved.push(structuredClone(this.values.get("history")));
  }
  open = async (): Promise<HistoryFile> => {
    this.opens++;
    return this;
  };
}
