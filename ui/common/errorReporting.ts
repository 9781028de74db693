// Error reporting through the Sentry browser SDK for React, set up once at
// bootstrap. A bare command-failure string that the bootstrap already
// reported as a ShellCommandError is dropped here, and IndexedDB error events
// are given a readable type and value. The SDK is a large module that only a
// deployment with a DSN needs, so it loads then and only then; what is
// reported or thrown while it loads is sent once it is ready.
import { commandFailures } from "../platform";
import { describeIndexedDbEvent } from "./storageProbe";
import { uiSettings } from "./settings";

export const APP_VERSION = "0.1.58";
export const RELEASE = `pelio@${APP_VERSION}`;

type SentryEvent = { exception?: { values?: { type?: string; value?: string }[] } };
type Hint = { originalException?: unknown };

export function beforeSend<E extends SentryEvent>(event: E, hint: Hint): E | null {
  const thrown = hint?.originalException;
  if (typeof thrown === "string" && commandFailures.wasClaimed(thrown)) return null;
  const described = describeIndexedDbEvent(thrown);
  const first = event.exception?.values?.[0];
  if (described !== null && first) {
    first.type = "IndexedDBError";
    first.value = described;
  }
  return event;
}

type Sentry = typeof import("./sentrySdk");
type Report = (sentry: Sentry) => void;

let started = false;
let sentry: Sentry | null = null;
// Reports waiting for the SDK; null when there is no SDK to wait for.
let waiting: Report[] | null = null;

function report(send: Report): void {
  if (sentry) send(sentry);
  else waiting?.push(send);
}

// Until the SDK's own handlers are in place, uncaught errors and rejections
// wait here with the mechanism the SDK would have given them.
function onEarlyError(event: ErrorEvent): void {
  const error: unknown = event.error ?? event.message;
  report((s) => s.captureException(error, { mechanism: { type: "onerror", handled: false } } as never));
}

function onEarlyRejection(event: PromiseRejectionEvent): void {
  const reason: unknown = event.reason;
  report((s) => s.captureException(reason, { mechanism: { type: "onunhandledrejection", handled: false } } as never));
}

export function startErrorReporting(platformTag: string): Promise<void> {
  if (started) return Promise.resolve();
  started = true;
  const settings = uiSettings();
  if (!settings.errorReportingDsn) return Promise.resolve();
  waiting = [];
  window.addEventListener("error", onEarlyError);
  window.addEventListener("unhandledrejection", onEarlyRejection);
  const stopWaiting = () => {
    window.removeEventListener("error", onEarlyError);
    window.removeEventListener("unhandledrejection", onEarlyRejection);
  };
  return import("./sentrySdk").then(
    (loaded) => {
      stopWaiting();
      loaded.init({
        dsn: settings.errorReportingDsn,
        release: RELEASE,
        beforeSend: beforeSend as never,
      });
      loaded.setTag("app.platform", platformTag);
      loaded.setTag("app.commit", settings.commit);
      sentry = loaded;
      const queued = waiting ?? [];
      waiting = null;
      for (const send of queued) send(loaded);
    },
    (error: unknown) => {
      stopWaiting();
      waiting = null;
      console.error("Error reporting could not start:", error);
    },
  );
}

/** Reports an error the interface caught but wants looked at. */
export function reportError(error: unknown): void {
  report((s) => s.captureException(error));
}

/** Reports an unhandled rejection's ShellCommandError in place of the bare string. */
export function reportUnhandledRejection(error: Error): void {
  report((s) => s.captureException(error, { mechanism: { type: "onunhandledrejection", handled: false } } as never));
}
