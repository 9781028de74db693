import { describe, expect, it, vi } from "vitest";
import { createPageTurner, type TurnDirection } from "./pageTurns";

/** A view whose turns finish only when the test says so. */
function slowView() {
  const asked: TurnDirection[] = [];
  const finish: (() => void)[] = [];
  const turn = (direction: TurnDirection) => {
    asked.push(direction);
    return new Promise<void>((resolve) => finish.push(resolve));
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return {
    asked,
    turn,
    async finishOne() {
      finish.shift()?.();
      await settle();
    },
  };
}

describe("page turner", () => {
  it("runs a turn asked for during another one after it, keeping only the latest ask", async () => {
    const view = slowView();
    const turner = createPageTurner(view.turn);
    turner.turn(1);
    turner.turn(1);
    expect(view.asked).toEqual([1]);
    await view.finishOne();
    expect(view.asked).toEqual([1, 1]);
    // Three asks during one turn: one waits, the latest.
    turner.turn(1);
    turner.turn(1);
    turner.turn(-1);
    await view.finishOne();
    expect(view.asked).toEqual([1, 1, -1]);
    await view.finishOne();
    turner.turn(1);
    expect(view.asked).toEqual([1, 1, -1, 1]);
  });

  it("goes on after a failed turn, and a cancelled wait never runs", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let calls = 0;
    const turner = createPageTurner(() => {
      calls++;
      if (calls === 1) throw new Error("no view");
      return Promise.reject(new Error("gone"));
    });
    turner.turn(1);
    turner.turn(1);
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(calls).toBe(2);
    expect(warn).toHaveBeenCalledTimes(2);

    const view = slowView();
    const other = createPageTurner(view.turn);
    other.turn(1);
    other.turn(1);
    other.cancel();
    await view.finishOne();
    expect(view.asked).toEqual([1]);
    warn.mockRestore();
  });
});
