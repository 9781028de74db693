// Whether the page runs inside the program, which serves it from its own
// app: scheme. A browser (the browser tests' Chromium with its fake core
// included) serves it over http, even when a bridge is present.
const inProgram = typeof location !== "undefined" && location.protocol === "app:";

export function isNativeRuntime(): boolean {
  return inProgram;
}
