// Turns whatever is stored under "history" into a version-2 record. An
// earlier format (version 1: spans of reading and listening) is converted;
// a later one is refused so that running an older release never overwrites
// history it cannot read.
import { HISTORY_VERSION, validEntry, type HistoryRecord } from "./historyRecord";
import { addTime, newId } from "./recordChanges";

export class NewerHistoryError extends Error {
  constructor(readonly version: number) {
    super(`Reading history was saved by a newer version of Pelio (format ${version}); it is left untouched.`);
    this.name = "NewerHistoryError";
  }
}

export interface Migrated {
  record: HistoryRecord;
  /** True when the record differs from what is stored and must be written. */
  converted: boolean;
}

const usableId = (v: unknown): v is string => typeof v === "string" && v.trim().length > 0;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function booleanMap(v: unknown): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (isObject(v)) for (const [k, b] of Object.entries(v)) if (typeof b === "boolean") out[k] = b;
  return out;
}

/**
 * Version 2 is used as stored. A device id that is missing or empty gets a
 * fresh one, since entries stamped with it would be invalid and dropped.
 */
export function migrateHistory(stored: unknown): Migrated {
  const value = isObject(stored) ? stored : {};
  const version = value.version;
  if (typeof version === "number" && version > HISTORY_VERSION) throw new NewerHistoryError(version);

  if (version === HISTORY_VERSION) {
    if (!Array.isArray(value.entries)) throw new Error("Reading history is damaged: its entries are not a list.");
    const record = value as unknown as HistoryRecord;
    const repaired: HistoryRecord = {
      ...record,
      deviceId: usableId(record.deviceId) ? record.deviceId : newId(),
      dirty: isObject(record.dirty) ? record.dirty : {},
      received: Array.isArray(record.received) ? record.received : [],
      mergeChoices: isObject(record.mergeChoices) ? record.mergeChoices : {},
    };
    const converted = (["deviceId", "dirty", "received", "mergeChoices"] as const).some((k) => repaired[k] !== record[k]);
    return { record: converted ? repaired : record, converted };
  }

  // Version 1. Segments of other devices were the cloud's copy; only this
  // device's are taken over. Without a usable stored id, segments that lack
  // one as well were written by this device under that same missing id.
  const storedId = usableId(value.deviceId) ? value.deviceId : null;
  const record: HistoryRecord = {
    version: HISTORY_VERSION,
    deviceId: storedId ?? newId(),
    entries: [],
    dirty: {},
    received: [],
    mergeChoices: booleanMap(value.mergeChoices),
  };
  const segments = Array.isArray(value.segments) ? value.segments : [];
  for (const segment of segments) {
    if (!isObject(segment)) continue;
    const ours = storedId === null ? !usableId(segment.deviceId) : segment.deviceId === storedId;
    if (!ours) continue;
    const from = Number(segment.startedAt);
    const to = Number(segment.endedAt);
    const reading = Number(segment.readingSeconds);
    if (reading > 0) addTime(record, segment, from, to, "reading", reading);
    else addTime(record, segment, from, to, "listening", Number(segment.listeningSeconds));
  }
  const kept = record.entries.filter(validEntry);
  for (const entry of record.entries) if (!kept.includes(entry)) delete record.dirty[entry.id];
  record.entries = kept;
  return { record, converted: true };
}
