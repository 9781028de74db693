// The back-button stack: overlays register how they close, and the Android
// back button closes the newest one. With nothing registered no listener
// exists, so the back button keeps the platform's own behaviour.
import { useEffect, useRef } from "react";
import { onBackButton, type PluginListener } from "../platform";
import { isAndroidPlatform } from "./deviceLayout";

interface Entry {
  close: () => void;
}

const stack: Entry[] = [];
let registration: Promise<PluginListener | null> | null = null;

export type ListenerFactory = (onBack: () => void) => Promise<PluginListener>;
let addListener: ListenerFactory = (onBack) => onBackButton(onBack);

/** Tests swap the plug-in listener for their own. */
export function setBackButtonListenerFactory(factory: ListenerFactory): void {
  addListener = factory;
}

function sync(): void {
  if (stack.length > 0 && registration === null) {
    const pending: Promise<PluginListener | null> = addListener(() => closeTopOverlay()).catch((error) => {
      console.warn("Could not handle the Android back button", error);
      if (registration === pending) registration = null;
      return null;
    });
    registration = pending;
  } else if (stack.length === 0 && registration !== null) {
    const pending = registration;
    registration = null;
    void pending.then((l) => l?.unregister()).catch(() => {});
  }
}

export function pushBackEntry(entry: Entry): void {
  stack.push(entry);
  sync();
}

export function removeBackEntry(entry: Entry): void {
  const i = stack.lastIndexOf(entry);
  if (i >= 0) stack.splice(i, 1);
  sync();
}

/** Closes the newest overlay; false when there was none. */
export function closeTopOverlay(): boolean {
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

export function backStackDepth(): number {
  return stack.length;
}

export function useBackButtonClose(open: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open || !isAndroidPlatform()) return;
    const entry: Entry = { close: () => latest.current() };
    pushBackEntry(entry);
    return () => removeBackEntry(entry);
  }, [open]);
}
