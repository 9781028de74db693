// The About tray's one way into the update service: the check with its whole
// flow (download, restart question). It never fails to its caller.
import { invokePlugin } from "../../platform";

export async function runUpdateCheck(): Promise<void> {
  try {
    await invokePlugin("updater", "check");
  } catch {
    // the update flow reports its own outcome
  }
}
