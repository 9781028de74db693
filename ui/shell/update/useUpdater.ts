// React's view of the update service: the root view initialises it once, the
// banner and the About tray read its state and trigger checks.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { useToast } from "../../common";
import { isMobilePlatform } from "./platformKind";
import { updaterService, type UpdateState } from "./updaterService";

export function useInitializeUpdater(): void {
  const { addToast } = useToast();
  useEffect(() => {
    if (isMobilePlatform()) return;
    updaterService.initialize(addToast);
  }, [addToast]);
}

export function useUpdaterState(): { state: UpdateState; checkForUpdates: () => Promise<void> } {
  const state = useSyncExternalStore(updaterService.subscribe, updaterService.getSnapshot);
  const { addToast } = useToast();
  const checkForUpdates = useCallback(
    () => (isMobilePlatform() ? Promise.resolve() : updaterService.checkForUpdates(addToast)),
    [addToast],
  );
  return { state, checkForUpdates };
}

/** Mounted once by the root view; renders nothing. */
export function UpdaterBootstrap() {
  useInitializeUpdater();
  return null;
}
