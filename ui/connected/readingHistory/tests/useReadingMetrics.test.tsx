// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryStore } from "../historyStore";
import { FakeHistoryFile } from "./fakeHistoryFile";

const events: [string, Record<string, unknown>][] = [];
vi.mock("../../../common", async (real) => ({
  ...(await real<object>()),
  trackEvent: (name: string, props: Record<string, unknown>) => events.push([name, props]),
}));
// A fresh store per test behind the module's one store.
let store: HistoryStore;
vi.mock("../historyStore", async (original) => ({
  ...(await original<typeof import("../historyStore")>()),
  historyStore: new Proxy({}, { get: (_, key) => store[key as keyof HistoryStore] }),
}));

const { createHistoryStore } = await import("../historyStore");
const { getHistoryContext } = await import("../historyContext");
const { useReadingMetrics, STATE_EVENT } = await import("../useReadingMetrics");
type Props = Parameters<typeof useReadingMetrics>[0];

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const BOOK_A = { contentKey: "a", title: "A", author: "" };
const BOOK_B = { contentKey: "b", title: "B", author: "" };
const view = new EventTarget();
let focused = true;
let visibility: DocumentVisibilityState = "visible";
let root: Root;

function Probe(props: Props) {
  useReadingMetrics(props);
  return null;
}
const base = (over: Partial<Props> = {}): Props => ({
  view,
  location: "cfi-1",
  readerVisible: true,
  playbackStatus: "idle",
  getListeningTotals: async () => ({}),
  historyBook: BOOK_A,
  historyOwner: "",
  ...over,
});
const render = (props: Props) => act(async () => root.render(<Probe {...props} />));
const elapse = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const seconds = (kind: "readingSeconds" | "listeningSeconds", contentKey = "a") =>
  (store.snapshot()?.entries ?? []).filter((e) => e.contentKey === contentKey).reduce((s, e) => s + e[kind], 0);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 4, 6, 10) });
  store = createHistoryStore(new FakeHistoryFile().open);
  events.length = 0;
  focused = true;
  visibility = "visible";
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  root = createRoot(document.createElement("div"));
});
afterEach(async () => {
  await act(async () => root.unmount());
  vi.useRealTimers();
});

describe("useReadingMetrics", () => {
  it.each<[string, Partial<Props>, () => void, number]>([
    ["counts a focused, visible, open reader", {}, () => {}, 30],
    ["not while read-aloud plays", { playbackStatus: "playing" }, () => {}, 0],
    ["not while read-aloud buffers", { playbackStatus: "buffering" }, () => {}, 0],
    ["not with the window blurred", {}, () => (focused = false), 0],
    ["not with the page hidden", {}, () => (visibility = "hidden"), 0],
    ["not with the reader hidden", { readerVisible: false }, () => {}, 0],
    ["not without a view", { view: null }, () => {}, 0],
  ])("reading time: %s", async (_, over, env, expected) => {
    env();
    await render(base(over));
    await elapse(30_000);
    expect(seconds("readingSeconds")).toBe(expected);
  });

  it("attributes each book's time to that book when the book changes between samples", async () => {
    await render(base());
    await elapse(5_000);
    await render(base({ historyBook: BOOK_B, historyOwner: "u" }));
    await elapse(10_000);
    const rows = store.snapshot()!.entries.map((e) => [e.contentKey, e.userId, e.readingSeconds]);
    expect(rows).toEqual([
      ["a", "", 5],
      ["b", "u", 10],
    ]);
    expect(getHistoryContext()).toEqual({ ...BOOK_B, userId: "u" });
  });

  it("takes the first listening reply as the baseline and sends the growth on a forced step", async () => {
    const replies = [{ "2026-05-06": 100 }, { "2026-05-06": 130 }];
    await render(base({ readerVisible: false, getListeningTotals: async () => replies.shift() ?? { "2026-05-06": 130 } }));
    await elapse(15_000);
    await act(async () => window.dispatchEvent(new Event("blur")));
    await elapse(0);
    expect(events).toContainEqual(["listening_activity", { measurementVersion: 2, activityDate: "2026-05-06", durationSeconds: 30 }]);
    expect(events.filter(([name]) => name === "listening_activity")).toHaveLength(1);
  });

  it("flushes on a state change and on unmount, with the history context cleared", async () => {
    await render(base());
    await elapse(20_000);
    await act(async () => window.dispatchEvent(new Event(STATE_EVENT)));
    expect(events).toEqual([["reading_activity", { measurementVersion: 2, activityDate: "2026-05-06", durationSeconds: 20 }]]);
    await elapse(7_000);
    await act(async () => root.unmount());
    await elapse(0);
    expect(events.at(-1)).toEqual(["reading_activity", { measurementVersion: 2, activityDate: "2026-05-06", durationSeconds: 7 }]);
    expect(seconds("readingSeconds")).toBe(27);
    expect(getHistoryContext()).toBeNull();
    root = createRoot(document.createElement("div"));
  });

  it("hears input in the book's documents and counts past the idle limit while the user acts", async () => {
    const frame = document.implementation.createHTMLDocument("page");
    const bookView = Object.assign(new EventTarget(), { renderer: { getContents: () => [{ doc: frame }] } });
    await render(base({ view: bookView }));
    for (let t = 0; t < 24; t++) {
      await elapse(15_000);
      if (t === 15) frame.dispatchEvent(new Event("keydown"));
    }
    expect(seconds("readingSeconds")).toBe(360);
  });
});
