import { createStore } from "jotai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addToastTo, dismissToastIn, pauseToastIn, resumeToastIn, toastsAtom } from "./toast";
import { progressPercent } from "./loadingActivities";

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const messages = (store: ReturnType<typeof createStore>) => store.get(toastsAtom).map((t) => t.message);

  it("deduplicates against the oldest three by message and title", () => {
    const store = createStore();
    const first = addToastTo(store, "a");
    expect(addToastTo(store, "a")).toBe(first);
    addToastTo(store, "a", "info", "titled");
    addToastTo(store, "b");
    addToastTo(store, "c");
    expect(addToastTo(store, "a")).toBe(first);
    addToastTo(store, "c");
    expect(messages(store)).toEqual(["a", "a", "b", "c", "c"]);
  });

  it("closes after 5 s, restarts the time on resume and keeps loading and persistent toasts", () => {
    const store = createStore();
    const plain = addToastTo(store, "plain");
    const hovered = addToastTo(store, "hovered");
    const loading = addToastTo(store, "loading", "loading");
    const persistent = addToastTo(store, "persistent", "error", undefined, { persistent: true });
    vi.advanceTimersByTime(4_900);
    pauseToastIn(store, hovered);
    pauseToastIn(store, loading);
    pauseToastIn(store, persistent);
    vi.advanceTimersByTime(100);
    expect(messages(store)).toEqual(["hovered", "loading", "persistent"]);
    resumeToastIn(store, hovered);
    resumeToastIn(store, loading);
    resumeToastIn(store, persistent);
    vi.advanceTimersByTime(4_999);
    expect(messages(store)).toEqual(["hovered", "loading", "persistent"]);
    vi.advanceTimersByTime(1);
    expect(messages(store)).toEqual(["loading", "persistent"]);
    vi.advanceTimersByTime(60_000);
    dismissToastIn(store, loading);
    dismissToastIn(store, persistent);
    expect(messages(store)).toEqual([]);
    expect(plain).not.toBe(hovered);
  });

  it("clamps progress bars to 0..100", () => {
    expect([140, -5, 42, Number.NaN].map(progressPercent)).toEqual([100, 0, 42, 0]);
  });
});
