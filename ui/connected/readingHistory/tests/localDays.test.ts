// Local days under the zone of the test project (UTC, and Europe/Berlin
// with its summer time).
import { describe, expect, it } from "vitest";
import { splitByDay, toLocalDateKey } from "../dateKeys";
import type { HistoryRecord } from "../historyRecord";
import { addTime, receivePieces } from "../recordChanges";
import { historyRecord as record } from "./records";

const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const book = { contentKey: "book", title: "T", author: "A", userId: "" };
const days = (r: HistoryRecord) => Object.fromEntries(r.entries.map((e) => [e.date, [e.readingSeconds, e.listeningSeconds]]));

describe(`local days in ${zone}`, () => {
  it("runs in the zone its project sets", () => {
    expect(zone).toBe(process.env.TZ);
  });

  it("splits 23:59:30 to 00:00:30 into two entries of 30 s", () => {
    const r = record();
    addTime(r, book, local(2026, 1, 14, 23, 59, 30), local(2026, 1, 15, 0, 0, 30), "reading");
    expect(days(r)).toEqual({ "2026-01-14": [30, 0], "2026-01-15": [30, 0] });
    expect(Object.values(r.dirty)).toEqual([1, 1]);
  });

  // Berlin's clocks go forward on 29 March 2026 and back on 25 October 2026.
  it.each([
    ["spring", [2026, 3, 28], "2026-03-29", zone === "Europe/Berlin" ? 23 : 24],
    ["autumn", [2026, 10, 24], "2026-10-25", zone === "Europe/Berlin" ? 25 : 24],
  ] as const)("a span across the %s clock change splits at local midnight", (_, [y, m, d], changeDay, hours) => {
    const pieces = splitByDay(local(y, m, d, 12), local(y, m, d + 2, 12));
    expect(pieces.map((p) => [p.date, p.seconds / 3600])).toEqual([
      [toLocalDateKey(new Date(y, m - 1, d)), 12],
      [changeDay, hours],
      [toLocalDateKey(new Date(y, m - 1, d + 2)), 12],
    ]);
    expect(new Date(pieces[2].from).getHours()).toBe(0);
  });

  it("divides a phone piece's listening seconds in proportion across midnight", () => {
    const r = record();
    const midnight = local(2026, 5, 2);
    receivePieces(r, [{ ...book, id: "p1", startedAt: midnight - 40_000, endedAt: midnight + 60_000, listeningSeconds: 50 }]);
    expect(days(r)).toEqual({ "2026-05-01": [0, 20], "2026-05-02": [0, 30] });
  });
});
