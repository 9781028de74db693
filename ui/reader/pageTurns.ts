// Page turns one after another. The e-book view ignores a turn asked for
// while the previous one runs, so quick clicks and a held arrow key would
// turn fewer pages than asked: a turn asked for meanwhile waits instead. At
// most one waits (the latest ask), so a burst never keeps turning long after
// the keys or clicks stop.

export type TurnDirection = -1 | 1;

export interface PageTurner {
  turn(direction: TurnDirection): void;
  /** Forgets a waiting turn (the view it was meant for is gone). */
  cancel(): void;
}

export function createPageTurner(turnPage: (direction: TurnDirection) => Promise<unknown> | undefined): PageTurner {
  let running = false;
  let waiting: TurnDirection | null = null;
  const run = (direction: TurnDirection) => {
    running = true;
    let done: Promise<unknown> | undefined;
    try {
      done = turnPage(direction);
    } catch (error) {
      done = Promise.reject(error);
    }
    Promise.resolve(done)
      .catch((error) => console.warn("Page turn failed:", error))
      .finally(() => {
        running = false;
        const next = waiting;
        waiting = null;
        if (next !== null) run(next);
      });
  };
  return {
    turn(direction) {
      if (running) waiting = direction;
      else run(direction);
    },
    cancel() {
      waiting = null;
    },
  };
}
