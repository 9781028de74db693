// The update flow: check, ask, download with progress, ask to restart. One
// snapshot of state, replaced on every change; checks never overlap (a tick or
// a click during a running flow gets that flow's promise).
//
//   const service = createUpdaterService({ ask, check, relaunch, setInterval, clearInterval });
//   service.initialize(addToast);          // checks now and every four hours
//   await service.checkForUpdates(addToast);
import { dialog, process, updater } from "../../platform";

type DownloadEvent = updater.DownloadEvent;
import type { ToastType } from "../../common";

export interface UpdateState {
  available: boolean;
  downloading: boolean;
  downloaded: boolean;
  progress?: number;
  version?: string;
  error?: string;
}

export const initialUpdateState: UpdateState = Object.freeze({ available: false, downloading: false, downloaded: false });

export const UPDATE_CHECK_INTERVAL_MS = 14_400_000;

export type ToastFn = (message: string, type?: ToastType) => unknown;

/** What the flow needs of an update the check found. */
export interface AvailableUpdate {
  version: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterDeps {
  ask: (message: string, options: { title: string; kind: "info" }) => Promise<boolean>;
  check: () => Promise<AvailableUpdate | null>;
  relaunch: () => Promise<void>;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (timer: unknown) => void;
}

export interface UpdaterService {
  subscribe(listener: () => void): () => void;
  getSnapshot(): UpdateState;
  checkForUpdates(toast: ToastFn): Promise<void>;
  initialize(toast: ToastFn): void;
  dispose(): void;
}

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;

export function createUpdaterService(deps: UpdaterDeps): UpdaterService {
  let state: UpdateState = initialUpdateState;
  const listeners = new Set<() => void>();
  let toast: ToastFn = () => {};
  let initialized = false;
  let inFlight: Promise<void> | null = null;
  let timer: unknown = null;

  const set = (patch: Partial<UpdateState>, drop: (keyof UpdateState)[] = []) => {
    const next: UpdateState = { ...state, ...patch };
    for (const key of drop) delete next[key];
    state = next;
    for (const listener of [...listeners]) listener();
  };

  async function downloadAndInstall(update: AvailableUpdate): Promise<void> {
    try {
      set({ downloading: true, downloaded: false, progress: 0 }, ["error"]);
      let total = 0;
      let received = 0;
      await update.downloadAndInstall((event) => {
        if (event.event === "Started") {
          total = event.data?.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.data?.chunkLength ?? 0;
          set({ progress: total > 0 ? Math.round((received / total) * 100) : 0 });
        } else if (event.event === "Finished") {
          set({ downloading: false, downloaded: true, progress: 100 });
        }
      });
      const restart = await deps.ask("Update downloaded successfully!\n\nRestart the app now to apply the update?", {
        title: "Update Ready",
        kind: "info",
      });
      if (restart) await deps.relaunch();
    } catch (error) {
      console.error("❌ Update download failed:", error);
      toast("Update download failed", "error");
      set({ downloading: false, error: messageOf(error, "Update download failed") });
    }
  }

  async function run(): Promise<void> {
    set({}, ["error"]);
    let update: AvailableUpdate | null;
    try {
      update = await deps.check();
    } catch (error) {
      console.error("❌ Update check failed:", error);
      set({ available: false, error: error instanceof Error ? error.message : "Update check failed" });
      return;
    }
    if (!update) {
      set({ available: false }, ["error"]);
      return;
    }
    set({ available: true, version: update.version });
    let accepted = false;
    try {
      accepted = await deps.ask(`Update available: ${update.version}\n\nWould you like to download and install it now?`, {
        title: "App Update Available",
        kind: "info",
      });
    } catch (error) {
      console.error("❌ Update check failed:", error);
      set({ error: messageOf(error, "Update check failed") });
      return;
    }
    if (accepted) await downloadAndInstall(update);
  }

  const service: UpdaterService = {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => state,
    checkForUpdates(nextToast) {
      toast = nextToast;
      if (inFlight) return inFlight;
      const promise = run().finally(() => {
        if (inFlight === promise) inFlight = null;
      });
      inFlight = promise;
      return promise;
    },
    initialize(nextToast) {
      toast = nextToast;
      if (initialized) return;
      initialized = true;
      void service.checkForUpdates(nextToast);
      timer = deps.setInterval(() => void service.checkForUpdates(toast), UPDATE_CHECK_INTERVAL_MS);
    },
    dispose() {
      if (timer !== null) deps.clearInterval(timer);
      timer = null;
      initialized = false;
      inFlight = null;
      state = initialUpdateState;
      for (const listener of [...listeners]) listener();
    },
  };
  return service;
}

export const updaterService = createUpdaterService({
  ask: (message, options) => dialog.ask(message, options),
  check: () => updater.check(),
  relaunch: () => process.relaunch(),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (timer) => window.clearInterval(timer as number),
});
