// Asks for notification permission at most once per installation.
export const NOTIFICATION_PERMISSION_ASKED_KEY = "pelio-notification-permission-asked";

let askedThisRun = false;

export interface PermissionRequest {
  isGranted: () => Promise<boolean>;
  request: () => Promise<unknown>;
  storage?: Pick<Storage, "getItem" | "setItem">;
}

export async function requestNotificationPermissionOnce({ isGranted, request, storage }: PermissionRequest): Promise<void> {
  if (askedThisRun || (await isGranted())) return;
  askedThisRun = true;
  try {
    const store = storage ?? localStorage;
    if (store.getItem(NOTIFICATION_PERMISSION_ASKED_KEY) === "1") return;
    store.setItem(NOTIFICATION_PERMISSION_ASKED_KEY, "1");
  } catch {
    // A storage that cannot be read does not stop the question.
  }
  await request();
}

/** For tests: forget the question asked in this run. */
export function resetNotificationPermissionRun(): void {
  askedThisRun = false;
}
