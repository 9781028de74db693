// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import {
  decideTtsReadingFollow,
  doTtsRangesOverlap,
  getTtsFollowScrollPlan,
  getTtsLocationChangeAction,
  getTtsReadingRelation,
  isTtsTargetVisible,
  smoothstep,
} from "./follow";
import { isSpokenSentenceSelection, markSpokenSentenceSelection } from "../../reader";

const r = (sectionIndex: number, startOffset: number, endOffset: number) => ({ sectionIndex, startOffset, endOffset });

describe("follow rules", () => {
  test("scroll plan: only past 80 % of the viewport, up to 65 %", () => {
    expect(getTtsFollowScrollPlan({ anchorBottom: 850, scrollOffset: 0, viewportSize: 1000 })).toEqual({ distance: 200, durationMs: 900 });
    expect(getTtsFollowScrollPlan({ anchorBottom: 750, scrollOffset: 0, viewportSize: 1000 })).toBeNull();
    expect(getTtsFollowScrollPlan({ anchorBottom: 1850, scrollOffset: 1000, viewportSize: 1000 })).toEqual({ distance: 200, durationMs: 900 });
    expect(getTtsFollowScrollPlan({ anchorBottom: NaN, scrollOffset: 0, viewportSize: 1000 })).toBeNull();
    expect(getTtsFollowScrollPlan({ anchorBottom: 10, scrollOffset: 0, viewportSize: 0 })).toBeNull();
    expect(smoothstep(0.5)).toBe(0.5);
    expect(smoothstep(2)).toBe(1);
  });

  test("target visibility and reading relation", () => {
    expect(isTtsTargetVisible({ rect: { top: 10, left: 10, bottom: 20, right: 20 }, viewportWidth: 100, viewportHeight: 100 })).toBe(true);
    expect(isTtsTargetVisible({ rect: { top: 100, left: 10, bottom: 120, right: 20 }, viewportWidth: 100, viewportHeight: 100 })).toBe(false);
    expect(isTtsTargetVisible({ rect: { top: -20, left: 10, bottom: 0, right: 20 }, viewportWidth: 100, viewportHeight: 100 })).toBe(false);
    const view = r(2, 100, 200);
    expect(getTtsReadingRelation(r(1, 500, 600), view)).toBe("before");
    expect(getTtsReadingRelation(r(3, 0, 10), view)).toBe("after");
    expect(getTtsReadingRelation(r(2, 50, 100), view)).toBe("before");
    expect(getTtsReadingRelation(r(2, 200, 210), view)).toBe("after");
    expect(getTtsReadingRelation(r(2, 190, 210), view)).toBe("visible");
  });

  test("follow decision", () => {
    const view = r(0, 100, 200);
    const inView = r(0, 120, 140);
    const away = r(0, 300, 320);
    expect(decideTtsReadingFollow({ followPaused: false, anchor: null, reading: away, view, settling: false })).toEqual({ kind: "following" });
    expect(decideTtsReadingFollow({ followPaused: false, anchor: away, reading: away, view, settling: true })).toEqual({ kind: "following" });
    expect(decideTtsReadingFollow({ followPaused: false, anchor: away, reading: away, view, settling: false })).toEqual({ kind: "away", relation: "after" });
    expect(decideTtsReadingFollow({ followPaused: true, anchor: inView, reading: inView, view, settling: false })).toEqual({ kind: "returned" });
    expect(decideTtsReadingFollow({ followPaused: true, anchor: inView, reading: r(0, 0, 10), view, settling: true })).toEqual({ kind: "away", relation: "before" });
  });

  test("location change actions", () => {
    const base = { shouldContinue: false, isAutoNavigating: false, continuedPageCfi: null, currentCfi: "a", hasActivePlayback: false };
    expect(getTtsLocationChangeAction({ ...base, shouldContinue: true, isAutoNavigating: true })).toBe("continue");
    expect(getTtsLocationChangeAction({ ...base, continuedPageCfi: "a", hasActivePlayback: true })).toBe("ignore");
    expect(getTtsLocationChangeAction({ ...base, hasActivePlayback: true })).toBe("stop");
    expect(getTtsLocationChangeAction({ ...base, hasActivePlayback: true, isAutoNavigating: true })).toBe("none");
    expect(getTtsLocationChangeAction(base)).toBe("none");
  });
});

describe("ranges and the spoken selection", () => {
  function doc() {
    const d = document.implementation.createHTMLDocument();
    d.body.innerHTML = "<p>One two three. Four five six.</p>";
    return d;
  }
  function range(d: Document, from: number, to: number) {
    const t = d.querySelector("p")!.firstChild!;
    const x = d.createRange();
    x.setStart(t, from);
    x.setEnd(t, to);
    return x;
  }

  test("overlap needs the same document and shared text", () => {
    const d = doc();
    expect(doTtsRangesOverlap(range(d, 0, 10), range(d, 5, 20))).toBe(true);
    expect(doTtsRangesOverlap(range(d, 0, 10), range(d, 10, 20))).toBe(false);
    expect(doTtsRangesOverlap(range(d, 0, 10), range(doc(), 0, 10))).toBe(false);
  });

  test("the highlight's own selection is recognised; another selection forgets it", () => {
    const d = document;
    d.body.innerHTML = "<p>One two three. Four five six.</p>";
    const sel = d.getSelection()!;
    const spoken = range(d, 0, 15);
    markSpokenSentenceSelection(d, spoken);
    sel.removeAllRanges();
    sel.addRange(spoken.cloneRange());
    expect(isSpokenSentenceSelection(d, sel)).toBe(true);
    sel.removeAllRanges();
    sel.addRange(range(d, 16, 20));
    expect(isSpokenSentenceSelection(d, sel)).toBe(false);
    sel.removeAllRanges();
    sel.addRange(spoken.cloneRange());
    expect(isSpokenSentenceSelection(d, sel)).toBe(false);
    sel.removeAllRanges();
    expect(isSpokenSentenceSelection(d, sel)).toBe(false);
  });
});
