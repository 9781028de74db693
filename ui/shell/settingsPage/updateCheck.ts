// The About tray's one way into the update service: the check with its whole
// flow (download, restart question). It never fails to its caller.
import { showToast } from "../../common";
import { updaterService } from "../update/updaterService";

export async function runUpdateCheck(): Promise<void> {
  try {
    await updaterService.checkForUpdates((message, type) => showToast(message, type));
  } catch {
    // the update flow reports its own outcome
  }
}
