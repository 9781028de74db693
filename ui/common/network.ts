// The online state. It starts as the browser's flag; while the reader's top
// bar is mounted, useNetworkStatus keeps it current with a HEAD probe of the
// connectivity-check endpoint every 30 s.
import { atom, useAtom } from "jotai";
import { useEffect } from "react";
import { uiSettings } from "./settings";

export const PROBE_INTERVAL_MS = 30_000;
export const PROBE_TIMEOUT_MS = 5_000;

export const isOnlineAtom = atom<boolean>(typeof navigator === "undefined" ? true : navigator.onLine);

/** True when the endpoint answers anything within the time-out. */
export async function probeConnectivity(
  base: string,
  timeoutMs = PROBE_TIMEOUT_MS,
  fetchFn: typeof fetch = (...a) => fetch(...a),
): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await fetchFn(`${base.replace(/\/+$/, "")}/generate_204`, {
      method: "HEAD",
      mode: "no-cors",
      cache: "no-store",
      signal: controller.signal,
    });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function useNetworkStatus(): boolean {
  const [online, setOnline] = useAtom(isOnlineAtom);
  useEffect(() => {
    let alive = true;
    const fromBrowser = () => setOnline(navigator.onLine);
    const probe = async () => {
      const ok = await probeConnectivity(uiSettings().connectivityProbeBase);
      if (alive) setOnline(ok);
    };
    window.addEventListener("online", fromBrowser);
    window.addEventListener("offline", fromBrowser);
    void probe();
    const timer = setInterval(() => void probe(), PROBE_INTERVAL_MS);
    return () => {
      alive = false;
      window.removeEventListener("online", fromBrowser);
      window.removeEventListener("offline", fromBrowser);
      clearInterval(timer);
    };
  }, [setOnline]);
  return online;
}
