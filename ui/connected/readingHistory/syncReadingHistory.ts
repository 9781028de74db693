// One upload pass of this device's changed entries to the hosted database.
import type { HistoryEntry } from "./historyRecord";

export interface ChangedEntry {
  entry: HistoryEntry;
  /** The entry's change counter when the pass collected it. */
  revision: number;
}

export type PassEnd = "completed" | "stopped";

/**
 * Uploads the entries in order, one at a time, and confirms each after the
 * service took it. Stops early (no error) when the signed-in user changed or
 * an upload was only queued, which leaves the rest changed for a later pass.
 * A rejected upload or confirmation rejects the pass.
 */
export async function syncReadingHistory(
  entries: readonly ChangedEntry[],
  upload: (entry: HistoryEntry) => Promise<unknown>,
  confirm: (id: string, revision: number) => Promise<void>,
  stillCurrent: () => boolean,
): Promise<PassEnd> {
  for (const { entry, revision } of entries) {
    if (!stillCurrent()) return "stopped";
    const result = await upload(entry);
    if ((result as { status?: unknown } | undefined)?.status !== "synced") return "stopped";
    await confirm(entry.id, revision);
  }
  return "completed";
}
