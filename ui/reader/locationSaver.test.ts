import { describe, expect, it, vi } from "vitest";
import { createLocationSaver, type LocationEntry } from "./locationSaver";

interface Entry extends LocationEntry {
  location: string;
}

function fakeClock() {
  let t = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  return {
    now: () => t,
    setTimer: (fn: () => void, ms: number) => {
      const id = next++;
      timers.set(id, { at: t + ms, fn });
      return id;
    },
    clearTimer: (id: unknown) => void timers.delete(id as number),
    async advance(ms: number) {
      const end = t + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, v]) => v.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        t = due[1].at;
        due[1].fn();
        await Promise.resolve();
      }
      t = end;
      for (let i = 0; i < 5; i++) await Promise.resolve();
    },
  };
}

describe("location saver", () => {
  it("saves twenty moves 100 ms apart once, 2,000 ms after the first, with the last position", async () => {
    const clock = fakeClock();
    const saved: [number, Entry][] = [];
    const saver = createLocationSaver<Entry>({ ...clock, save: (e) => void saved.push([clock.now(), e]) });
    for (let i = 0; i < 20; i++) {
      saver.schedule({ bookId: "a", location: `cfi-${i}` });
      await clock.advance(100);
    }
    expect(saved).toEqual([[2000, { bookId: "a", location: "cfi-19" }]]);
    await clock.advance(5000);
    expect(saved).toHaveLength(1);
  });

  it("saves 1,000 ms after the last move when moves stop", async () => {
    const clock = fakeClock();
    const saved: number[] = [];
    const saver = createLocationSaver<Entry>({ ...clock, save: () => void saved.push(clock.now()) });
    saver.schedule({ bookId: "a", location: "x" });
    await clock.advance(300);
    saver.schedule({ bookId: "a", location: "y" });
    await clock.advance(2000);
    expect(saved).toEqual([1300]);
  });

  it("keeps saving after a failed save, without overlapping saves", async () => {
    const clock = fakeClock();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const saved: string[] = [];
    let running = 0;
    let overlapped = false;
    let fail = true;
    const saver = createLocationSaver<Entry>({
      ...clock,
      save: async (e) => {
        running++;
        if (running > 1) overlapped = true;
        await new Promise((r) => setTimeout(r, 5));
        running--;
        if (fail) {
          fail = false;
          throw new Error("disk full");
        }
        saved.push(e.location);
      },
    });
    saver.schedule({ bookId: "a", location: "first" });
    const first = saver.flush();
    saver.schedule({ bookId: "a", location: "second" });
    await saver.flush();
    await first;
    expect(saved).toEqual(["second"]);
    expect(overlapped).toBe(false);
    expect(error).toHaveBeenCalledWith("Failed to save location:", expect.any(Error));
    error.mockRestore();
  });

  it("saves the first book's position before scheduling another book", async () => {
    const clock = fakeClock();
    const saved: Entry[] = [];
    const saver = createLocationSaver<Entry>({ ...clock, save: (e) => void saved.push(e) });
    saver.schedule({ bookId: "a", location: "a-9" });
    await clock.advance(200);
    saver.schedule({ bookId: "b", location: "b-1" });
    await clock.advance(0);
    expect(saved).toEqual([{ bookId: "a", location: "a-9" }]);
    await clock.advance(1000);
    expect(saved.map((e) => e.location)).toEqual(["a-9", "b-1"]);
  });

  it("flush with nothing pending saves nothing", async () => {
    const save = vi.fn();
    const saver = createLocationSaver<Entry>({ save });
    await saver.flush();
    expect(save).not.toHaveBeenCalled();
  });
});
