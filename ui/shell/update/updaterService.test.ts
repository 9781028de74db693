import { afterEach, describe, expect, it, vi } from "vitest";
import type { updater } from "../../platform";
type DownloadEvent = updater.DownloadEvent;
import { createUpdaterService, UPDATE_CHECK_INTERVAL_MS, type AvailableUpdate, type UpdaterDeps } from "./updaterService";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function fakeUpdate(version: string, events: DownloadEvent[], fail?: unknown): AvailableUpdate & { seen: number[] } {
  const seen: number[] = [];
  return {
    version,
    seen,
    async downloadAndInstall(onEvent) {
      for (const e of events) onEvent(e);
      if (fail !== undefined) throw fail;
    },
  };
}

function setup(overrides: Partial<UpdaterDeps> = {}) {
  const questions: string[] = [];
  const ticks: (() => void)[] = [];
  const deps: UpdaterDeps = {
    ask: vi.fn(async (message: string) => (questions.push(message), true)),
    check: vi.fn(async () => null),
    relaunch: vi.fn(async () => {}),
    setInterval: vi.fn((fn: () => void) => (ticks.push(fn), ticks.length)),
    clearInterval: vi.fn(),
    ...overrides,
  };
  const service = createUpdaterService(deps);
  const toasts: [string, string | undefined][] = [];
  const toast = (m: string, t?: string) => toasts.push([m, t]);
  return { service, deps, questions, ticks, toasts, toast };
}

afterEach(() => vi.restoreAllMocks());

describe("update flow", () => {
  it("asks, downloads with progress and asks to restart", async () => {
    const progress: (number | undefined)[] = [];
    const update = fakeUpdate("0.2.0", [
      { event: "Started", data: { contentLength: 400 } },
      { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 201 } },
      { event: "Finished" },
    ]);
    const { service, deps, questions, toast } = setup({ check: async () => update });
    service.subscribe(() => progress.push(service.getSnapshot().progress));
    await service.checkForUpdates(toast);
    expect(questions).toEqual([
      "Update available: 0.2.0\n\nWould you like to download and install it now?",
      "Update downloaded successfully!\n\nRestart the app now to apply the update?",
    ]);
    expect(vi.mocked(deps.ask).mock.calls.map((c) => c[1])).toEqual([
      { title: "App Update Available", kind: "info" },
      { title: "Update Ready", kind: "info" },
    ]);
    expect(progress.filter((p) => p !== undefined)).toEqual([0, 25, 75, 100]);
    expect(service.getSnapshot()).toEqual({ available: true, downloading: false, downloaded: true, progress: 100, version: "0.2.0" });
    expect(deps.relaunch).toHaveBeenCalledOnce();
  });

  it("a download without a length stays at 0 % until Finished", async () => {
    const seen: (number | undefined)[] = [];
    const update = fakeUpdate("0.2.0", [{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 50 } }]);
    const { service, toast } = setup({
      check: async () => ({
        version: "0.2.0",
        downloadAndInstall: async (on) => {
          await update.downloadAndInstall(on);
          seen.push(service.getSnapshot().progress);
          on({ event: "Finished" });
        },
      }),
    });
    await service.checkForUpdates(toast);
    expect(seen).toEqual([0]);
    expect(service.getSnapshot().progress).toBe(100);
  });

  it.each([
    ["declining the update", [false], { available: true, downloading: false, downloaded: false, version: "0.2.0" }, 0],
    ["declining the restart", [true, false], { available: true, downloading: false, downloaded: true, progress: 100, version: "0.2.0" }, 0],
  ])("%s", async (_name, answers, expected, relaunches) => {
    const queue = [...answers];
    const { service, deps, toast } = setup({
      check: async () => fakeUpdate("0.2.0", [{ event: "Started", data: { contentLength: 1 } }, { event: "Finished" }]),
      ask: async () => queue.shift() ?? false,
    });
    await service.checkForUpdates(toast);
    expect(service.getSnapshot()).toEqual(expected);
    expect(vi.mocked(deps.relaunch).mock.calls.length).toBe(relaunches);
  });

  it("a failed download shows the toast and keeps the message", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { service, toast, toasts } = setup({
      check: async () => fakeUpdate("0.2.0", [{ event: "Started", data: { contentLength: 10 } }], "signature does not verify"),
    });
    await service.checkForUpdates(toast);
    expect(toasts).toEqual([["Update download failed", "error"]]);
    expect(service.getSnapshot()).toMatchObject({ downloading: false, downloaded: false, error: "signature does not verify" });
    expect(console.error).toHaveBeenCalledWith("❌ Update download failed:", "signature does not verify");
  });

  it.each([
    ["an Error", new Error("offline"), "offline"],
    ["a string", "offline", "Update check failed"],
  ])("a failed check (%s) is silent apart from the console and error", async (_n, failure, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { service, toast, toasts } = setup({ check: async () => Promise.reject(failure) });
    await service.checkForUpdates(toast);
    expect(toasts).toEqual([]);
    expect(service.getSnapshot()).toEqual({ available: false, downloading: false, downloaded: false, error: message });
    expect(console.error).toHaveBeenCalledWith("❌ Update check failed:", failure);
  });

  it("no newer version leaves the initial state and clears an old error", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    const { service, toast } = setup({ check: async () => (fail ? Promise.reject(new Error("x")) : null) });
    await service.checkForUpdates(toast);
    fail = false;
    await service.checkForUpdates(toast);
    expect(service.getSnapshot()).toEqual({ available: false, downloading: false, downloaded: false });
  });
});

describe("scheduling", () => {
  it("checks never overlap: a second call gets the running check's promise", async () => {
    const gate = deferred<null>();
    const { service, deps, toast } = setup({ check: vi.fn(() => gate.promise) });
    const first = service.checkForUpdates(toast);
    const second = service.checkForUpdates(toast);
    expect(second).toBe(first);
    gate.resolve(null);
    await first;
    expect(deps.check).toHaveBeenCalledOnce();
    await service.checkForUpdates(toast);
    expect(deps.check).toHaveBeenCalledTimes(2);
  });

  it("initialize checks at once and every four hours, once; ticks use the latest toast", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { service, deps, ticks } = setup({
      check: vi.fn(async () => fakeUpdate("0.2.0", [], "boom")),
    });
    const first: string[] = [];
    const latest: string[] = [];
    service.initialize((m) => first.push(m));
    service.initialize((m) => latest.push(m));
    expect(deps.setInterval).toHaveBeenCalledOnce();
    expect(vi.mocked(deps.setInterval).mock.calls[0][1]).toBe(UPDATE_CHECK_INTERVAL_MS);
    await vi.waitFor(() => expect(latest).toEqual(["Update download failed"]));
    ticks[0]();
    await vi.waitFor(() => expect(latest).toEqual(["Update download failed", "Update download failed"]));
    expect(first).toEqual([]);
    expect(deps.check).toHaveBeenCalledTimes(2);
    service.dispose();
    expect(deps.clearInterval).toHaveBeenCalledWith(1);
    expect(service.getSnapshot()).toEqual({ available: false, downloading: false, downloaded: false });
  });
});
