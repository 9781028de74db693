// Start-up steps before the first render, in the order that matters: the
// unhandled-rejection listener must claim a command failure before the
// error reporter's own handler sees the bare string.
import { commandFailures, getPlatform } from "../platform";
import { reportUnhandledRejection, startErrorReporting } from "../common";

export async function readPlatformTag(): Promise<string> {
  try {
    const name = await getPlatform();
    if (typeof name === "string" && name) {
      document.documentElement.setAttribute("data-platform", name);
      return name;
    }
  } catch {
    // no os plug-in: stay "web"
  }
  return "web";
}

export function installUnhandledRejectionListener(): void {
  window.addEventListener("unhandledrejection", (event) => {
    const error = commandFailures.claim(event.reason);
    if (error) reportUnhandledRejection(error);
  });
}

export async function bootstrap(): Promise<void> {
  const platform = await readPlatformTag();
  installUnhandledRejectionListener();
  void startErrorReporting(platform);
}
