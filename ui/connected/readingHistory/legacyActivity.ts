// Day totals that an earlier format of the history kept in local storage.
// Nothing writes the key any more; the activity chart still shows them.
import { DATE_KEY } from "./dateKeys";

export const READING_ACTIVITY_STORAGE_KEY = "pelio-reading-activity-v1";

export function readReadingActivity(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): Record<string, number> {
  const out: Record<string, number> = {};
  try {
    const text = storage?.getItem(READING_ACTIVITY_STORAGE_KEY);
    if (!text) return out;
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return out;
    for (const [date, value] of Object.entries(parsed)) {
      if (DATE_KEY.test(date) && typeof value === "number" && Number.isFinite(value) && value > 0) out[date] = value;
    }
  } catch {
    // unreadable: nothing to show
  }
  return out;
}
