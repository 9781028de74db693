// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { getVerticalBarEdge, resolveDeviceLayout, watchReaderSettle } from "./deviceLayout";

const insets = (top: number, right: number, bottom: number, left: number) => ({ top, right, bottom, left });

describe("resolveDeviceLayout", () => {
  it.each([
    ["right bar on iOS", insets(0, 47, 0, 0), true, "right"],
    ["left bar on iOS", insets(0, 0, 21, 47), true, "left"],
    ["a top inset means portrait", insets(20, 47, 0, 0), true, null],
    ["both sides inset", insets(0, 47, 0, 47), true, null],
    ["a narrow side inset", insets(0, 43, 0, 0), true, null],
    ["never off iOS", insets(0, 47, 0, 0), false, null],
    ["the desktop", insets(0, 0, 0, 0), false, null],
  ])("%s", (_name, i, ios, edge) => {
    expect(getVerticalBarEdge(i, ios)).toBe(edge);
    expect(resolveDeviceLayout(i, ios, null)).toEqual({ verticalBarEdge: edge, statusColumnBottom: null, fold: null });
  });

  it("takes the report's bar edge when it has divisions, whatever the insets", () => {
    expect(resolveDeviceLayout(insets(0, 47, 0, 0), true, { divisions: [] }).verticalBarEdge).toBeNull();
    expect(resolveDeviceLayout(insets(0, 0, 0, 0), true, { divisions: [], verticalBarEdge: "left" }).verticalBarEdge).toBe("left");
  });

  it("finds the status column from occlusions on the bar's side, else from a tall status bar", () => {
    const report = {
      width: 900,
      divisions: [],
      verticalBarEdge: "right" as const,
      occlusions: [
        { x: 860, y: 10, width: 30, height: 109.6, active: true },
        { x: 860, y: 0, width: 30, height: 300, active: false },
        { x: 10, y: 0, width: 30, height: 400, active: true },
      ],
      statusBar: { x: 860, y: 0, width: 40, height: 200 },
    };
    expect(resolveDeviceLayout(insets(0, 47, 0, 0), true, report).statusColumnBottom).toBe(120);
    expect(resolveDeviceLayout(insets(0, 47, 0, 0), true, { ...report, occlusions: [] }).statusColumnBottom).toBe(200);
    expect(resolveDeviceLayout(insets(0, 47, 0, 0), true, { ...report, occlusions: [], statusBar: { x: 0, y: 0, width: 400, height: 20 } }).statusColumnBottom).toBeNull();
  });

  it("reports the first active division taller than wide as the fold", () => {
    const report = {
      divisions: [
        { x: 0, y: 0, width: 900, height: 20, active: true },
        { x: 400.4, y: 0, width: 19.6, height: 800, active: false },
        { x: 440.4, y: 0, width: 19.6, height: 800, active: true },
      ],
    };
    expect(resolveDeviceLayout(insets(0, 0, 0, 0), true, report).fold).toEqual({ x: 440, width: 20 });
  });
});

describe("watchReaderSettle", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("resolves on the next timer turn without a reader", async () => {
    vi.useFakeTimers();
    let done = false;
    void watchReaderSettle().settled().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
  });

  it("waits for 70 ms of quiet after the last relocation, capped at the timeout", async () => {
    vi.useFakeTimers();
    const view = document.createElement("foliate-view");
    document.body.appendChild(view);
    const watch = watchReaderSettle(450);
    view.dispatchEvent(new Event("relocate"));
    let done = false;
    void watch.settled().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(60);
    view.dispatchEvent(new Event("relocate"));
    await vi.advanceTimersByTimeAsync(60);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(15);
    expect(done).toBe(true);

    const capped = watchReaderSettle(450);
    let cappedDone = false;
    void capped.settled().then(() => (cappedDone = true));
    for (let t = 0; t < 440; t += 50) {
      view.dispatchEvent(new Event("relocate"));
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(cappedDone).toBe(true);
  });
});
