// Error reporting through the Sentry browser SDK for React, set up once at
// bootstrap. A bare command-failure string that the bootstrap already
// reported as a ShellCommandError is dropped here, and IndexedDB error events
// are given a readable type and value.
import * as Sentry from "@sentry/react";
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

let started = false;

export function startErrorReporting(platformTag: string): void {
  if (started) return;
  started = true;
  const settings = uiSettings();
  if (!settings.errorReportingDsn) return;
  Sentry.init({
    dsn: settings.errorReportingDsn,
    release: RELEASE,
    beforeSend: beforeSend as never,
  });
  Sentry.setTag("app.platform", platformTag);
  Sentry.setTag("app.commit", settings.commit);
}

/** Reports an error the interface caught but wants looked at. */
export function reportError(error: unknown): void {
  Sentry.captureException(error);
}

/** Reports an unhandled rejection's ShellCommandError in place of the bare string. */
export function reportUnhandledRejection(error: Error): void {
  Sentry.captureException(error, { mechanism: { type: "onunhandledrejection", handled: false } } as never);
}
