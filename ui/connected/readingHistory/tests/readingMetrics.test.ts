import { describe, expect, it } from "vitest";
import { addDailySeconds, type DailyTotals } from "../dateKeys";
import { listeningDelta, ReadingMetrics } from "../readingMetrics";
import { SpanJoiner } from "../spanJoiner";

const MIDNIGHT = Date.UTC(2026, 4, 7);
const S = 1000;
const at = (seconds: number) => MIDNIGHT - 3600 * S + seconds * S;
const DAY = "2026-05-06";

type Event = [string, Record<string, unknown>];

function run(script: (m: ReadingMetrics) => void) {
  const events: Event[] = [];
  const spans: [number, number][] = [];
  const m = new ReadingMetrics((name, props) => events.push([name, props]), at(0), (from, to) => spans.push([from, to]));
  script(m);
  return { events, spans, reading: m.readingTotals, listening: m.listeningTotals };
}
const activity = (name: string, date: string, durationSeconds: number): Event => [name, { measurementVersion: 2, activityDate: date, durationSeconds }];
const engaged = (date: string, totalSeconds: number): Event => ["reading_engaged", { measurementVersion: 2, activityDate: date, totalSeconds }];

describe("ReadingMetrics", () => {
  it.each<[string, (m: ReadingMetrics) => void, { events?: Event[]; reading?: DailyTotals; listening?: DailyTotals }]>([
    [
      "45 s of reading waits on periodic samples; a forced flush sends 45",
      (m) => {
        m.setState(true, false, at(0));
        for (const t of [15, 30, 45]) m.sample(at(t));
        expect(m.sentReading).toEqual({});
        m.flush();
      },
      { events: [activity("reading_activity", DAY, 45)], reading: { [DAY]: 45 } },
    ],
    [
      "30 s of reading and 30 of listening make the day engaged once, before either activity event",
      (m) => {
        m.setState(true, false, at(0));
        m.sample(at(30));
        m.addListening({ [DAY]: 30 });
        m.sample(at(40));
        m.addListening({ [DAY]: 5 });
      },
      { events: [engaged(DAY, 60)], reading: { [DAY]: 40 }, listening: { [DAY]: 35 } },
    ],
    [
      "an unforced flush sends once 60 s are unsent, then the engaged day",
      (m) => {
        m.setState(true, false, at(0));
        for (const t of [15, 30, 45, 60, 75]) m.sample(at(t));
      },
      { events: [activity("reading_activity", DAY, 60), engaged(DAY, 60)], reading: { [DAY]: 75 } },
    ],
    [
      "an interval over 30 s counts nothing; 30 s exactly counts",
      (m) => {
        m.setState(true, false, at(0));
        m.sample(at(31));
        m.sample(at(61));
        m.flush();
      },
      { events: [activity("reading_activity", DAY, 30)], reading: { [DAY]: 30 } },
    ],
    [
      "six minutes without interaction count five",
      (m) => {
        m.setState(true, false, at(0));
        for (let t = 15; t <= 360; t += 15) m.sample(at(t));
      },
      {
        events: [activity("reading_activity", DAY, 60), engaged(DAY, 60), ...Array(4).fill(activity("reading_activity", DAY, 60))],
        reading: { [DAY]: 300 },
      },
    ],
    [
      "an interaction keeps reading counting past five minutes",
      (m) => {
        m.setState(true, false, at(0));
        for (let t = 15; t <= 360; t += 15) (t === 240 ? m.interact(at(t)) : m.sample(at(t)));
      },
      { reading: { [DAY]: 360 } },
    ],
    [
      "reading while read-aloud plays counts nothing",
      (m) => {
        m.setState(true, true, at(0));
        m.sample(at(15));
        m.flush();
      },
      { events: [] },
    ],
    [
      "20 s either side of UTC midnight go to two dates",
      (m) => {
        m.setState(true, false, MIDNIGHT - 20 * S);
        m.sample(MIDNIGHT + 10 * S);
        m.sample(MIDNIGHT + 20 * S);
        m.flush();
      },
      { events: [activity("reading_activity", DAY, 20), activity("reading_activity", "2026-05-07", 20)], reading: { [DAY]: 20, "2026-05-07": 20 } },
    ],
    [
      "listening pairs that are not dates or not positive are ignored",
      (m) => {
        m.addListening({ "2026-5-6": 30, [DAY]: -3, "2026-05-08": Number.NaN, "2026-05-09": 2.5 });
        m.flush();
      },
      { events: [activity("listening_activity", "2026-05-09", 2.5)], listening: { "2026-05-09": 2.5 } },
    ],
  ])("%s", (_, script, expected) => {
    const result = run(script);
    if (expected.events) expect(result.events).toEqual(expected.events);
    if (expected.reading) expect(result.reading).toEqual(expected.reading);
    if (expected.listening) expect(result.listening).toEqual(expected.listening);
  });

  it("hands each counted span to the recorder, ending at the idle limit", () => {
    const { spans } = run((m) => {
      m.setState(true, false, at(0));
      m.sample(at(290));
      m.interact(at(290));
      m.sample(at(300));
      m.setState(false, false, at(310));
      m.sample(at(320));
    });
    expect(spans).toEqual([
      [at(290), at(300)],
      [at(300), at(310)],
    ]);
  });

  it("rounds durations to three decimals", () => {
    const { events } = run((m) => {
      m.setState(true, false, at(0));
      m.sample(at(0) + 1234.5678);
      m.flush();
    });
    expect(events).toEqual([activity("reading_activity", DAY, 1.235)]);
  });
});

describe("listeningDelta and addDailySeconds", () => {
  it("keeps only growth", () => {
    expect(listeningDelta({ a: 10, b: 5 }, { a: 25, b: 4, c: 3 })).toEqual({ a: 15, c: 3 });
  });
  it("splits a span at UTC midnight and ignores empty spans", () => {
    expect(addDailySeconds({}, MIDNIGHT - 90_000, MIDNIGHT + 30_000)).toEqual({ [DAY]: 90, "2026-05-07": 30 });
    expect(addDailySeconds({ [DAY]: 5 }, MIDNIGHT, MIDNIGHT)).toEqual({ [DAY]: 5 });
  });
});

describe("SpanJoiner", () => {
  const a = { contentKey: "a", title: "A", author: "" };
  const b = { contentKey: "b", title: "B", author: "" };
  it.each<[string, (j: SpanJoiner) => void, [string, string, number, number][]]>([
    ["joins spans that meet, for the same book object and owner", (j) => (j.add(a, "u", 0, 5), j.add(a, "u", 5, 9)), [["a", "u", 0, 9]]],
    ["keeps a gap apart", (j) => (j.add(a, "u", 0, 5), j.add(a, "u", 6, 9)), [["a", "u", 0, 5], ["a", "u", 6, 9]]],
    ["keeps two books apart", (j) => (j.add(a, "", 0, 5), j.add(b, "", 5, 9)), [["a", "", 0, 5], ["b", "", 5, 9]]],
    ["keeps two owners apart", (j) => (j.add(a, "", 0, 5), j.add(a, "u", 5, 9)), [["a", "", 0, 5], ["a", "u", 5, 9]]],
    ["drops spans without a book or length", (j) => (j.add(null, "", 0, 5), j.add(a, "", 5, 5)), []],
  ])("%s", (_, script, written) => {
    const out: [string, string, number, number][] = [];
    const joiner = new SpanJoiner((c, from, to) => out.push([c.contentKey, c.userId, from, to]));
    script(joiner);
    joiner.flush();
    expect(out).toEqual(written);
  });
});
