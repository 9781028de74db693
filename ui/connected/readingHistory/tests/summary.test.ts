import { describe, expect, it } from "vitest";
import { getActivityLevel, getReadingActivityDays, historyLevel } from "../activityDays";
import { toLocalDateKey } from "../dateKeys";
import { durationLabel, shiftDays, summarizeHistory, weekStart } from "../summary";
import { historyEntry } from "./records";

const entry = historyEntry;

describe("durationLabel", () => {
  it.each([
    [0, "0 min"],
    [-5, "0 min"],
    [Number.NaN, "0 min"],
    [30, "<1 min"],
    [59.9, "<1 min"],
    [60, "1 min"],
    [90, "1 min"],
    [3599, "59 min"],
    [3600, "1h"],
    [3900, "1h 5m"],
    [7200, "2h"],
    [7259, "2h"],
    [90_000, "25h"],
  ])("%s s reads %s", (seconds, text) => expect(durationLabel(seconds)).toBe(text));
});

describe("day levels", () => {
  it.each([
    [0, 1],
    [59, 1],
    [60, 2],
    [899, 2],
    [900, 3],
    [1799, 3],
    [1800, 4],
  ])("history total %s s is level %s", (seconds, level) => expect(historyLevel(seconds)).toBe(level));

  it.each([
    [0, 0],
    [-1, 0],
    [0.5, 1],
    [2, 1],
    [2.5, 2],
    [5, 2],
    [8, 3],
    [8.1, 4],
  ])("earlier value %s is level %s", (value, level) => expect(getActivityLevel(value)).toBe(level));
});

describe("weeks", () => {
  it("on a Sunday the card's week began six days earlier and the chart's current column begins that Sunday", () => {
    const sunday = new Date(2026, 4, 10, 18);
    expect(toLocalDateKey(weekStart(sunday))).toBe("2026-05-04");
    const days = getReadingActivityDays(sunday);
    expect(days).toHaveLength(364);
    expect(days.slice(-7).map((d) => d.date)).toEqual(["2026-05-10", "2026-05-11", "2026-05-12", "2026-05-13", "2026-05-14", "2026-05-15", "2026-05-16"]);
    expect(days[0]).toMatchObject({ date: "2025-05-18", row: 0, column: 0 });
    expect(days.every((d, i) => d.start.getDay() === i % 7 && d.start.getHours() === 0)).toBe(true);
  });

  it("moves by calendar days and weeks start on Monday, also across a clock change", () => {
    expect(toLocalDateKey(weekStart(new Date(2026, 2, 29, 23, 30)))).toBe("2026-03-23");
    expect(toLocalDateKey(weekStart(new Date(2026, 2, 30, 0, 30)))).toBe("2026-03-30");
    expect(toLocalDateKey(shiftDays(new Date(2026, 2, 28), 1))).toBe("2026-03-29");
    expect(toLocalDateKey(shiftDays(new Date(2026, 2, 30), -7))).toBe("2026-03-23");
  });
});

describe("summarizeHistory", () => {
  it("sums devices per book and day, orders books by time then title, and counts active days", () => {
    const summary = summarizeHistory([
      entry({ contentKey: "b", title: "Beta", date: "2026-05-05", readingSeconds: 40 }),
      entry({ contentKey: "a", title: "Alpha", date: "2026-05-05", readingSeconds: 30, listeningSeconds: 10 }),
      entry({ contentKey: "c", title: "Gamma", date: "2026-05-06", readingSeconds: 50, deviceId: "d1" }),
      entry({ contentKey: "c", title: "Gamma", date: "2026-05-06", listeningSeconds: 20, deviceId: "d2" }),
      entry({ contentKey: "c", date: "2026-05-04", readingSeconds: 5 }),
    ]);
    expect(summary.books.map((b) => [b.title, b.readingSeconds + b.listeningSeconds])).toEqual([
      ["Gamma", 75],
      ["Alpha", 40],
      ["Beta", 40],
    ]);
    expect(summary.books[0].days.map((d) => [d.date, d.readingSeconds, d.listeningSeconds])).toEqual([
      ["2026-05-06", 50, 20],
      ["2026-05-04", 5, 0],
    ]);
    expect(summary.days.map((d) => d.date)).toEqual(["2026-05-04", "2026-05-05", "2026-05-06"]);
    expect([summary.seconds, summary.activeDays]).toEqual([155, 2]);
  });

  it("takes entries from the first date up to, not including, the last", () => {
    const entries = ["2026-05-03", "2026-05-04", "2026-05-10", "2026-05-11"].map((date) => entry({ date, readingSeconds: 60 }));
    expect(summarizeHistory(entries, "2026-05-04", "2026-05-11").days.map((d) => d.date)).toEqual(["2026-05-04", "2026-05-10"]);
  });
});
