import { describe, expect, it } from "vitest";
import { bindReaderGestures, classifyGesture, createSuppression, gestureDirection, getReaderTapZone, type GestureHandlers } from "./gestures";

describe("gesture classification", () => {
  it.each([
    [10, 0, "tap"],
    [11, -11, "tap"],
    [12, 0, "other"],
    [70, 20, "swipe-back"],
    [-70, 20, "swipe-forward"],
    [70, 60, "other"],
    [64, 0, "other"],
    [65, 0, "swipe-back"],
    [0, 200, "other"],
  ] as const)("dx %d dy %d is %s", (dx, dy, kind) => {
    expect(classifyGesture(dx, dy)).toBe(kind);
  });

  it.each([
    [7, 7, null],
    [8, 0, "horizontal"],
    [14, 10, "horizontal"],
    [10, 12, "vertical"],
    [10, 11, null],
  ] as const)("direction of dx %d dy %d is %s", (dx, dy, dir) => {
    expect(gestureDirection(dx, dy)).toBe(dir);
  });

  it("tap zones are thirds of the reader in reader coordinates", () => {
    const zone = (clientX: number, frameLeft = 0) => getReaderTapZone({ clientX, frameLeft, readerLeft: 100, readerWidth: 900 });
    expect(zone(350)).toBe("prev");
    expect(zone(450)).toBe("middle");
    expect(zone(690)).toBe("middle");
    expect(zone(710)).toBe("next");
    expect(zone(100, 300)).toBe("middle");
  });
});

type Touch = { clientX: number; clientY: number };
function touchEvent(type: string, touches: Touch[], changed: Touch[] = touches) {
  const e = new Event(type, { cancelable: true });
  Object.assign(e, { touches, changedTouches: changed });
  return e;
}

function setup(over: Partial<GestureHandlers> = {}) {
  let t = 1000;
  const sup = createSuppression(() => t);
  const log: string[] = [];
  let section = 0;
  const target = new EventTarget();
  bindReaderGestures(target, {
    hasSelection: () => false,
    isInteractiveTarget: () => false,
    isAnnotationAt: () => false,
    isScrollSettling: sup.isScrollSettling,
    shouldSuppressClick: sup.shouldSuppressClick,
    suppressSyntheticClick: sup.suppressSyntheticClick,
    suppressTaps: sup.suppressTaps,
    getSectionIndex: () => section,
    onTapZone: (x) => log.push(`tap ${x}`),
    onSwipe: (d) => log.push(`swipe ${d}`),
    now: () => t,
    ...over,
  });
  const touch = (from: Touch, to: Touch, ms: number, midway?: () => void) => {
    target.dispatchEvent(touchEvent("touchstart", [from]));
    const move = touchEvent("touchmove", [to]);
    target.dispatchEvent(move);
    midway?.();
    t += ms;
    const end = touchEvent("touchend", [], [to]);
    target.dispatchEvent(end);
    return { move, end };
  };
  const click = (x: number) => {
    const e = new Event("click", { cancelable: true });
    Object.assign(e, { clientX: x, clientY: 10 });
    target.dispatchEvent(e);
    return e;
  };
  return { log, touch, click, sup, advance: (ms: number) => (t += ms), setSection: (s: number) => (section = s) };
}

describe("bound gestures", () => {
  it("a short still touch is a tap at its point and swallows the click that follows", () => {
    const g = setup();
    const { end } = g.touch({ clientX: 50, clientY: 50 }, { clientX: 60, clientY: 50 }, 200);
    expect(g.log).toEqual(["tap 60"]);
    expect(end.defaultPrevented).toBe(true);
    expect(g.click(60).defaultPrevented).toBe(true);
    expect(g.log).toEqual(["tap 60"]);
  });

  it("a touch held longer than 360 ms turns nothing", () => {
    const g = setup();
    g.touch({ clientX: 50, clientY: 50 }, { clientX: 50, clientY: 50 }, 400);
    expect(g.log).toEqual([]);
  });

  it("a horizontal swipe turns the page and blocks scrolling; a diagonal one does nothing", () => {
    const g = setup();
    const { move } = g.touch({ clientX: 300, clientY: 100 }, { clientX: 230, clientY: 120 }, 150);
    expect(move.defaultPrevented).toBe(true);
    expect(g.log).toEqual(["swipe 1"]);
    g.advance(1000);
    g.touch({ clientX: 100, clientY: 100 }, { clientX: 170, clientY: 160 }, 150);
    expect(g.log).toEqual(["swipe 1"]);
  });

  it("a tap within 350 ms after a scroll does nothing", () => {
    const g = setup();
    g.sup.noteScroll();
    g.advance(100);
    g.touch({ clientX: 50, clientY: 50 }, { clientX: 50, clientY: 50 }, 100);
    expect(g.log).toEqual([]);
    g.advance(400);
    g.touch({ clientX: 50, clientY: 50 }, { clientX: 50, clientY: 50 }, 100);
    expect(g.log).toEqual(["tap 50"]);
  });

  it("a swipe during which the section changes turns no page", () => {
    const g = setup();
    g.touch({ clientX: 300, clientY: 100 }, { clientX: 200, clientY: 100 }, 100, () => g.setSection(1));
    expect(g.log).toEqual([]);
  });

  it("a swipe with text selected, or a tap on a link, is left alone", () => {
    const selecting = setup({ hasSelection: () => true });
    selecting.touch({ clientX: 300, clientY: 100 }, { clientX: 200, clientY: 100 }, 100);
    expect(selecting.log).toEqual([]);
    const link = setup({ isInteractiveTarget: () => true });
    link.touch({ clientX: 50, clientY: 50 }, { clientX: 50, clientY: 50 }, 100);
    expect(link.click(50).defaultPrevented).toBe(false);
    expect(link.log).toEqual([]);
  });

  it("a plain click is handled as a tap at its point", () => {
    const g = setup();
    expect(g.click(700).defaultPrevented).toBe(true);
    expect(g.log).toEqual(["tap 700"]);
  });
});
