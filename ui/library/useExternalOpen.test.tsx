// @vitest-environment jsdom
// Books opened from outside reach the import exactly once, also when the
// import changes while the core's queue is being taken (as it does when a
// signed-in user's cloud records load at start-up).
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, createStore } from "jotai";
import { expect, test, vi } from "vitest";

const core = vi.hoisted(() => {
  let queue: string[] = [];
  let onOpen: (() => void) | null = null;
  let releaseFirstTake: (() => void) | null = null;
  const take = () => {
    const paths = queue;
    queue = [];
    return paths;
  };
  return {
    enqueue: (...paths: string[]) => void queue.push(...paths),
    fireOpen: () => onOpen?.(),
    releaseFirstTake: () => releaseFirstTake?.(),
    // The first take answers only when the test says so, with what was queued when it was asked.
    initializeExternalOpenListener: () => {
      const paths = take();
      if (releaseFirstTake) return Promise.resolve(paths);
      return new Promise<string[]>((ok) => (releaseFirstTake = () => ok(paths)));
    },
    takePendingExternalEpubPaths: () => Promise.resolve(take()),
    onExternalEpubOpen: (handler: () => void) => {
      onOpen = handler;
      return Promise.resolve(() => void (onOpen = null));
    },
  };
});
vi.mock("../platform/commands/books", async (real) => ({
  ...(await real<object>()),
  initializeExternalOpenListener: core.initializeExternalOpenListener,
  takePendingExternalEpubPaths: core.takePendingExternalEpubPaths,
  onExternalEpubOpen: core.onExternalEpubOpen,
}));

const { useExternalOpen } = await import("./useExternalOpen");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

test("a path taken from the core is imported once, by the import as it stands, even when the import changed meanwhile", async () => {
  const imported: string[] = [];
  const importWith = (name: string) => async (path: string) => void imported.push(`${name}:${path}`);
  function Probe({ importFilePath }: { importFilePath: (path: string) => Promise<void> }) {
    useExternalOpen({ importFilePath, isExternalOpenReady: true });
    return null;
  }
  const root = createRoot(document.createElement("div"));
  const store = createStore();
  const render = (name: string) => root.render(<Provider store={store}><Probe importFilePath={importWith(name)} /></Provider>);

  core.enqueue("/books/at-launch.epub");
  await act(async () => render("first"));
  // The cloud records arrive while the first take is under way: a new import.
  await act(async () => render("second"));
  await act(async () => core.releaseFirstTake());
  expect(imported).toEqual(["second:/books/at-launch.epub"]);

  core.enqueue("/books/second-launch.epub");
  await act(async () => core.fireOpen());
  expect(imported).toEqual(["second:/books/at-launch.epub", "second:/books/second-launch.epub"]);
  act(() => root.unmount());
});
