// Loading activities: long-running tasks shown with progress in the tray.
//
//   const id = startActivity({ title: "Importing", scope: "book-import" });
//   updateActivity(id, { progress: 40 });
//   finishActivity(id);
import { atom, useAtomValue, useStore } from "jotai";
import { useMemo } from "react";
import { appStore } from "./store";

export interface LoadingActivity {
  id: string;
  title: string;
  detail?: string;
  progress?: number;
  scope?: string;
}

export const loadingActivitiesAtom = atom<LoadingActivity[]>([]);

type Store = typeof appStore;

export function activityActions(store: Store) {
  return {
    startActivity(fields: Omit<LoadingActivity, "id">): string {
      const id = crypto.randomUUID();
      store.set(loadingActivitiesAtom, (list) => [...list, { ...fields, id }]);
      return id;
    },
    updateActivity(id: string, fields: Partial<Omit<LoadingActivity, "id">>): void {
      store.set(loadingActivitiesAtom, (list) => list.map((a) => (a.id === id ? { ...a, ...fields, id } : a)));
    },
    finishActivity(id: string): void {
      store.set(loadingActivitiesAtom, (list) => list.filter((a) => a.id !== id));
    },
  };
}

/** Width of a progress bar in percent: 0..100, 0 for anything not finite. */
export function progressPercent(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return Math.min(100, Math.max(0, progress));
}

export function useLoadingActivities() {
  const store = useStore();
  const activities = useAtomValue(loadingActivitiesAtom);
  const actions = useMemo(() => activityActions(store), [store]);
  return { activities, ...actions };
}
