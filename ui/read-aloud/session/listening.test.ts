import { describe, expect, test } from "vitest";
import { ListeningClock, ReadAloudMetrics, createDesktopListeningSample, sampleDesktopListening } from "./listening";
import { formatMebibytes, getModelDownloadUi } from "../voices/modelDownload";

const DAY = Date.UTC(2026, 11, 17);

describe("listening time", () => {
  test("the clock records audible spans and totals them by UTC day, across midnight", () => {
    const spans: [number, number][] = [];
    const clock = new ListeningClock((a, b) => spans.push([a, b]));
    const wall = DAY - 10_000;
    clock.setPlaying(true, 0, wall);
    expect(clock.snapshot(4_000)).toEqual({ "2026-12-16": 4 });
    clock.setPlaying(false, 30_000, wall + 30_000);
    expect(spans).toEqual([
      [wall, wall + 4_000],
      [wall + 4_000, wall + 30_000],
    ]);
    expect(clock.snapshot(99_000)).toEqual({ "2026-12-16": 10, "2026-12-17": 20 });
  });

  test("a desktop sample counts the played seconds as the span just before it", () => {
    const spans: [number, number][] = [];
    const sample = createDesktopListeningSample(DAY);
    sampleDesktopListening(sample, 0, DAY, (a, b) => spans.push([a, b]));
    sampleDesktopListening(sample, 42, DAY + 60_000, (a, b) => spans.push([a, b]));
    expect(spans).toEqual([[DAY + 18_000, DAY + 60_000]]);
    expect(sample.totals).toEqual({ "2026-12-17": 42 });
    // Played time can never reach back before the previous sample.
    sampleDesktopListening(sample, 1_000, DAY + 70_000, (a, b) => spans.push([a, b]));
    expect(spans.at(-1)).toEqual([DAY + 60_000, DAY + 70_000]);
  });
});

describe("read-aloud usage events", () => {
  function run(steps: ([string, number] | [string, number, string | null])[]) {
    const events: { name: string; data: Record<string, unknown> }[] = [];
    const m = new ReadAloudMetrics((name, data) => events.push({ name, data }));
    for (const [status, at, error] of steps) {
      if (status === "close") m.close({ engine: "downloaded" }, at);
      else if (status.startsWith("reason:")) m.noteEndReason(status.slice(7) as "finished");
      else m.update(status as "idle", error ?? null, { engine: "downloaded" }, at);
    }
    return events;
  }

  test("buffer 3 s, play 10 s, stall 0.4 s, play 5 s, stop", () => {
    const events = run([
      ["buffering", 0],
      ["playing", 3_000],
      ["buffering", 13_000],
      ["playing", 13_400],
      ["idle", 18_400],
    ]);
    expect(events[0]).toEqual({ name: "read_aloud_first_audio", data: { waitSeconds: 3, engine: "downloaded" } });
    expect(events[1]).toEqual({
      name: "read_aloud_stopped",
      data: { reason: "stopped", resumed: false, gotAudio: true, waitSeconds: 3, playedSeconds: 15, stalls: 0, stallSeconds: 0, engine: "downloaded" },
    });
    const stalled = run([
      ["buffering", 0],
      ["playing", 1_000],
      ["buffering", 2_000],
      ["playing", 2_600],
      ["idle", 3_600],
    ]);
    expect(stalled[1].data).toMatchObject({ stalls: 1, stallSeconds: 1 });
  });

  test("pause and resume: one stop 'paused', a resumed attempt without first audio", () => {
    const events = run([
      ["buffering", 0],
      ["playing", 1_000],
      ["paused", 5_000],
      ["playing", 9_000],
      ["reason:finished", 0],
      ["idle", 12_000],
    ]);
    expect(events.map((e) => [e.name, e.data.reason, e.data.resumed])).toEqual([
      ["read_aloud_first_audio", undefined, undefined],
      ["read_aloud_stopped", "paused", false],
      ["read_aloud_stopped", "finished", true],
    ]);
  });

  test("errors, no text and closing the page", () => {
    expect(run([["buffering", 0], ["idle", 500, "No text to read"]])[0].data).toMatchObject({ reason: "no_text", gotAudio: false, waitSeconds: 0.5 });
    expect(run([["buffering", 0], ["playing", 100], ["idle", 900, "Models not downloaded"]])[1].data).toMatchObject({ reason: "error" });
    const closed = run([["buffering", 0], ["playing", 1_000], ["close", 4_000], ["buffering", 5_000], ["idle", 6_000], ["buffering", 7_000], ["idle", 8_000]]);
    expect(closed.map((e) => e.data.reason ?? e.name)).toEqual(["read_aloud_first_audio", "app_closed", "stopped"]);
  });
});

describe("download window texts", () => {
  test("states of the tray's download", () => {
    const cases: [Parameters<typeof getModelDownloadUi>[0], Partial<ReturnType<typeof getModelDownloadUi>>][] = [
      [{ status: "missing", progress: null, error: null, isActive: false }, { title: "Not downloaded", canStart: true, startLabel: "Download", isBusy: false }],
      [{ status: "checking", progress: null, error: null, isActive: false }, { title: "Checking model", isBusy: true, canStart: false }],
      [
        { status: "idle", progress: { status: "downloading", percent: 12 }, error: null, isActive: true },
        { title: "Downloading", showProgress: true, canStop: true, isBusy: true },
      ],
      [{ status: "ready", progress: null, error: "old", isActive: false }, { title: "Ready", isReady: true, description: undefined }],
      [{ status: "error", progress: null, error: "disk full", isActive: false }, { title: "Download failed", description: "disk full", canStart: true, startLabel: "Retry" }],
      [{ status: "idle", progress: { status: "cancelled" }, error: null, isActive: false }, { description: "Download cancelled.", canStart: true, startLabel: "Retry" }],
    ];
    for (const [input, expected] of cases) expect(getModelDownloadUi(input)).toMatchObject(expected);
  });

  test("sizes in mebibytes with one decimal", () => {
    expect(formatMebibytes(13_107_200)).toBe("12.5");
    expect(formatMebibytes(104_857_600)).toBe("100.0");
    expect(formatMebibytes(undefined)).toBe("0.0");
  });
});
