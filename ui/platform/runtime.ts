// Whether the page runs inside the program. The core puts its bridge on the
// window before any script of the page runs; a plain browser (or a browser
// test's fake core) only gets one from installBridge later, so this is read
// once, when the platform module is first evaluated.
const installedByCore = typeof window !== "undefined" && window.__PELIO_IPC__ !== undefined;

export function isNativeRuntime(): boolean {
  return installedByCore;
}
