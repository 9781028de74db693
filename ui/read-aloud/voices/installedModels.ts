// Which voice models are on disk: one answer per model that every screen
// reads (play button, download window, voice picker, Settings, Storage). A
// check that fails counts as "missing", so the user is offered the download
// rather than a voice that may not play. Asks for the same model that overlap
// share one call to the core.
import { atom, useAtomValue, useStore, type createStore } from "jotai";
import { useEffect } from "react";
import { checkTtsModels } from "../../platform";

type Store = ReturnType<typeof createStore>;

/** The core's last answer per model id: true on disk, false missing. A model not asked about yet is absent. */
export const installedModelsAtom = atom<Readonly<Record<string, boolean>>>({});

const inFlight = new WeakMap<Store, Map<string, Promise<boolean>>>();

function record(store: Store, modelId: string, present: boolean): void {
  const known = store.get(installedModelsAtom);
  if (known[modelId] !== present) store.set(installedModelsAtom, { ...known, [modelId]: present });
}

/** Asks the core whether `modelId` is on disk and records the answer; a failed check answers false. */
export function checkInstalledModel(store: Store, modelId: string): Promise<boolean> {
  let calls = inFlight.get(store);
  if (!calls) inFlight.set(store, (calls = new Map()));
  const running = calls.get(modelId);
  if (running) return running;
  const call = checkTtsModels(modelId)
    .then(
      (present) => present === true,
      (error: unknown) => {
        console.error(`Couldn't check whether voice model ${modelId} is downloaded:`, error);
        return false;
      },
    )
    .then((present) => {
      calls.delete(modelId);
      record(store, modelId, present);
      return present;
    });
  calls.set(modelId, call);
  return call;
}

/** Records what a finished download or a deletion already tells. */
export function setInstalledModels(store: Store, modelIds: readonly string[], present: boolean): void {
  for (const modelId of modelIds) record(store, modelId, present);
}

/**
 * Whether `modelId` is on disk as last checked: null until the first answer
 * (or without a model). Asks again whenever `modelId` or one of `recheckOn`
 * changes, while `enabled`.
 */
export function useInstalledModel(modelId: string | null, recheckOn: readonly unknown[] = [], enabled = true): boolean | null {
  const store = useStore();
  const known = useAtomValue(installedModelsAtom);
  useEffect(() => {
    if (enabled && modelId) void checkInstalledModel(store, modelId);
  }, [store, modelId, enabled, ...recheckOn]);
  return modelId ? (known[modelId] ?? null) : null;
}
