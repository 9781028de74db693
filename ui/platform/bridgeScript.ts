// The script the program injects into its main frame before any page script
// runs (built on its own by vite.bridge.config.ts; the browser tests inject
// the same file). Whoever injects it wraps it in a function that declares
// PELIO_BRIDGE, so the invoke key lives only in this closure:
//
//   (() => { const PELIO_BRIDGE = {"invokeKey":"…","base":"ipc://localhost/"}; <this script> })();
//
// The fetch it keeps is the real one, taken before a page script could
// replace it.
import { createBridge, defineBridge } from "./bridge";

declare const PELIO_BRIDGE: { invokeKey: string; base: string };

if (window.top === window && !window.__PELIO_IPC__) {
  defineBridge(createBridge(PELIO_BRIDGE.base, window.fetch.bind(window), PELIO_BRIDGE.invokeKey));
}
