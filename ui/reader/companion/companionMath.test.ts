import { describe, expect, it } from "vitest";
import { companionLane, companionSize, getReadingBuddyChapterProgress, getReadingBuddyTop, getReadingBuddyVerticalTrack, horizontalRange, popoverPlacement } from "./companionMath";

describe("companion progress", () => {
  it("measures the chapter between its section fractions", () => {
    expect(getReadingBuddyChapterProgress({ fraction: 0.25, section: { current: 1 } }, [0, 0.2, 0.3, 1])).toEqual({
      progress: 0.5,
      remaining: 0.5,
      remainingPercent: 50,
      usesChapterProgress: true,
    });
  });

  it.each([
    ["no fractions", { fraction: 0.4, section: { current: 1 } }, null, 0.4],
    ["an empty section", { fraction: 0.4, section: { current: 0 } }, [0.2, 0.2, 1], 0.4],
    ["the last section without an end", { fraction: 0.9, section: { current: 2 } }, [0, 0.5, 0.8], 0.9],
    ["a fraction that is not a number", { fraction: "x", section: { current: 0 } }, null, 0],
    ["a fraction above 1", { fraction: 7 }, null, 1],
  ])("falls back to book progress for %s", (_n, location, fractions, progress) => {
    const p = getReadingBuddyChapterProgress(location as never, fractions as never);
    expect(p.usesChapterProgress).toBe(false);
    expect(p.progress).toBeCloseTo(progress);
  });
});

describe("companion placement", () => {
  it("walks down a track between the clearances", () => {
    const track = getReadingBuddyVerticalTrack({ containerHeight: 800, companionSize: 96, topClearance: 56, bottomClearance: 88 });
    expect(track).toEqual({ top: 56, bottom: 616 });
    expect(getReadingBuddyTop({ progress: 0.5, track })).toBe(336);
    expect(getReadingBuddyTop({ progress: null, track })).toBe(100);
    expect(getReadingBuddyVerticalTrack({ containerHeight: 50, companionSize: 96, topClearance: 56, bottomClearance: 0 })).toEqual({ top: 0, bottom: 0 });
  });

  it("the dog is 153.6 px and stops that far (plus the inset) from the right edge", () => {
    expect(companionSize("dog")).toBeCloseTo(153.6);
    expect(companionSize("cat")).toBe(96);
    const [lo, hi] = horizontalRange(1000, companionSize("dog"), { left: 0, right: 20 });
    expect(lo).toBe(0);
    expect(hi).toBeCloseTo(1000 - 20 - 153.6);
  });

  it("keeps the card inside the area, above the companion when there is room", () => {
    const below = popoverPlacement({ x: 10, top: 100, size: 96, areaWidth: 1000, areaHeight: 800 });
    expect(below).toMatchObject({ width: 224, left: 2, top: 108, above: false });
    const above = popoverPlacement({ x: 900, top: 600, size: 96, areaWidth: 1000, areaHeight: 800 });
    expect(above).toMatchObject({ left: -136, top: -226, above: true });
  });
});

describe("companion lane", () => {
  const cat = companionSize("cat");
  it.each([
    // A 700 px scrolled reader: one column fills it, so the text moves aside for the cat.
    [{ areaWidth: 700, areaHeight: 750, scrolled: true, size: cat, position: 10 }, { side: "left", width: 114, x: 10 }],
    // Released on the right half: the lane is on the right, as far from the edge as it stands.
    [{ areaWidth: 700, areaHeight: 750, scrolled: true, size: cat, position: 500 }, { side: "right", width: 208, x: 500 }],
    // Never more than a third of the area.
    [{ areaWidth: 700, areaHeight: 750, scrolled: true, size: cat, position: 300 }, { side: "left", width: 700 / 3, x: 700 / 3 - 104 }],
    // Two paginated columns in a 992 px area leave no margin.
    [{ areaWidth: 992, areaHeight: 700, scrolled: false, size: cat, position: 40 }, { side: "left", width: 144, x: 40 }],
    // A wide area leaves 240 px beside two columns: the cat stands where it was put.
    [{ areaWidth: 1920, areaHeight: 1000, scrolled: false, size: cat, position: 10 }, null],
    // One column in a portrait area of 1000 px: 140 px of margin hold the cat but not the dog.
    [{ areaWidth: 1000, areaHeight: 1400, scrolled: false, size: cat, position: 10 }, null],
    [{ areaWidth: 1000, areaHeight: 1400, scrolled: false, size: companionSize("dog"), position: 10 }, { side: "left", width: 171.6, x: 10 }],
  ])("%o gives %o", (input, lane) => {
    const got = companionLane(input);
    if (lane === null) expect(got).toBeNull();
    else expect(got).toEqual({ ...lane, width: expect.closeTo(lane.width, 5), x: expect.closeTo(lane.x, 5) });
  });
});
