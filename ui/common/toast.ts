// Toasts: short messages that close by themselves after 5 s unless they are
// "loading" toasts, persistent ones (news the user must not miss, closed by
// the user) or the pointer rests on them.
//
//   const { addToast } = useToast();
//   addToast("Downloaded voices deleted", "success");
import { atom, useAtomValue, useStore } from "jotai";
import { useMemo } from "react";
import { appStore } from "./store";

export type ToastType = "success" | "error" | "info" | "loading";
export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  title?: string;
  persistent?: true;
}

export interface ToastOptions {
  /** Stays until the user closes it. */
  persistent?: boolean;
}

export const TOAST_DURATION_MS = 5_000;

export const toastsAtom = atom<Toast[]>([]);
export const timeoutsAtom = atom<Map<string, ReturnType<typeof setTimeout>>>(new Map());

type Store = typeof appStore;

export function addToastTo(store: Store, message: string, type: ToastType = "info", title?: string, options: ToastOptions = {}): string {
  const existing = store.get(toastsAtom).slice(0, 3).find((t) => t.message === message && t.title === title);
  if (existing) return existing.id;
  const toast: Toast = { id: crypto.randomUUID(), message, type, ...(title !== undefined ? { title } : {}), ...(options.persistent ? { persistent: true as const } : {}) };
  store.set(toastsAtom, (list) => [...list, toast]);
  if (type !== "loading" && !toast.persistent) startTimer(store, toast.id);
  return toast.id;
}

function startTimer(store: Store, id: string): void {
  const timer = setTimeout(() => dismissToastIn(store, id), TOAST_DURATION_MS);
  store.set(timeoutsAtom, (map) => new Map(map).set(id, timer));
}

function clearTimer(store: Store, id: string): void {
  const timer = store.get(timeoutsAtom).get(id);
  if (timer === undefined) return;
  clearTimeout(timer);
  store.set(timeoutsAtom, (map) => {
    const next = new Map(map);
    next.delete(id);
    return next;
  });
}

export function dismissToastIn(store: Store, id: string): void {
  clearTimer(store, id);
  store.set(toastsAtom, (list) => list.filter((t) => t.id !== id));
}

export function pauseToastIn(store: Store, id: string): void {
  clearTimer(store, id);
}

export function resumeToastIn(store: Store, id: string): void {
  const toast = store.get(toastsAtom).find((t) => t.id === id);
  if (!toast || toast.type === "loading" || toast.persistent || store.get(timeoutsAtom).has(id)) return;
  startTimer(store, id);
}

/** For services outside React; components use useToast. */
export function showToast(message: string, type: ToastType = "info", title?: string): string {
  return addToastTo(appStore, message, type, title);
}

export function useToast() {
  const store = useStore();
  const toasts = useAtomValue(toastsAtom);
  const actions = useMemo(
    () => ({
      addToast: (message: string, type: ToastType = "info", title?: string, options?: ToastOptions) => addToastTo(store, message, type, title, options),
      dismissToast: (id: string) => dismissToastIn(store, id),
      pauseToast: (id: string) => pauseToastIn(store, id),
      resumeToast: (id: string) => resumeToastIn(store, id),
    }),
    [store],
  );
  return { toasts, ...actions };
}

/** The one place toasts show: the shell's toast column, which other notices (read-aloud's) join. */
export const TOAST_HOST_ID = "pelio-toasts";

/**
 * How far above the reader page's bottom edge the toasts reach while the
 * reader shows them (px; 0 when there are none): the page keeps its text
 * above that line.
 */
export const readerToastsReachAtom = atom(0);
