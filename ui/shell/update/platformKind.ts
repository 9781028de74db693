// Whether the page runs on a phone. Start-up writes the os plug-in's platform
// name into <html data-platform>; this reads it.
export function isMobilePlatform(): boolean {
  const name = document.documentElement.getAttribute("data-platform") ?? "";
  return name === "android" || name === "ios";
}
