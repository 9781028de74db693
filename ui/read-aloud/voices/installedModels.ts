// Which voice models are on disk: one check per model that every screen
// reads (play button, download window, voice picker, Settings, Storage).
// Asks for the same model that overlap share one call to the core. A check
// that fails records "absent" and its reason: most screens offer the download
// then, the voice picker still offers its samples, and the Voice tray shows
// the reason.
import { atom, useAtomValue, useStore, type createStore } from "jotai";
import { useEffect } from "react";
import { checkTtsModels } from "../../platform";

type Store = ReturnType<typeof createStore>;

/** The core's last answer per model id: true on disk, false missing. A model not asked about yet is absent. */
export const installedModelsAtom = atom<Readonly<Record<string, boolean>>>({});

/** Why the last check of a model failed, by model id; absent once a check answers. */
export const modelCheckFailuresAtom = atom<Readonly<Record<string, string>>>({});

const inFlight = new WeakMap<Store, Map<string, Promise<boolean>>>();

function record(store: Store, modelId: string, present: boolean, failure?: string): void {
  const known = store.get(installedModelsAtom);
  if (known[modelId] !== present) store.set(installedModelsAtom, { ...known, [modelId]: present });
  const failures = store.get(modelCheckFailuresAtom);
  if (failures[modelId] === failure) return;
  const { [modelId]: _previous, ...rest } = failures;
  store.set(modelCheckFailuresAtom, failure === undefined ? rest : { ...rest, [modelId]: failure });
}

function reasonOf(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

/** Asks the core whether `modelId` is on disk and records the answer; a failed check answers false and records why. */
export function checkInstalledModel(store: Store, modelId: string): Promise<boolean> {
  let calls = inFlight.get(store);
  if (!calls) inFlight.set(store, (calls = new Map()));
  const running = calls.get(modelId);
  if (running) return running;
  const call = checkTtsModels(modelId)
    .then(
      (present) => ({ present: present === true, failure: undefined }),
      (error: unknown) => {
        console.error("Failed to check TTS models:", error);
        return { present: false, failure: reasonOf(error) };
      },
    )
    .then(({ present, failure }) => {
      calls.delete(modelId);
      record(store, modelId, present, failure);
      return present;
    });
  calls.set(modelId, call);
  return call;
}

/** Records what a finished download or a deletion already tells. */
export function setInstalledModels(store: Store, modelIds: readonly string[], present: boolean): void {
  for (const modelId of modelIds) record(store, modelId, present);
}

/** Why the last check of `modelId` failed, if it did. */
export function useModelCheckFailure(modelId: string | null): string | undefined {
  const failures = useAtomValue(modelCheckFailuresAtom);
  return modelId ? failures[modelId] : undefined;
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
