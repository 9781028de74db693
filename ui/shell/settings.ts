// Deployment settings of the page: the outside services it talks to. They
// live here and only here; a release build sets the real values through the
// VITE_PELIO_* variables at build time, and tests point them at loopback.
//
// Tests running the real program cannot rebuild the page, so a loopback
// override stored under LOOPBACK_OVERRIDE_KEY replaces any of the addresses
// below, and only with an http(s) address on 127.0.0.1 or localhost: the
// override can keep traffic on this machine but never send it elsewhere.

export interface UiSettings {
  /** Base address of the connectivity check; the probe asks "<base>/generate_204". */
  connectivityProbeBase: string;
  /** Where the analytics tracker sends events ("<host>/api/send"); empty turns analytics off. */
  analyticsHost: string;
  /** The analytics site identifier (a UUID). */
  analyticsSiteId: string;
  /** The tracker script: the embedded copy, or an outside address that must come with an integrity digest. */
  analyticsScriptUrl: string;
  /** Subresource-integrity digest ("sha384-...") for an outside tracker script. */
  analyticsScriptIntegrity: string;
  /** Error-reporting DSN; empty turns error reporting off. */
  errorReportingDsn: string;
  /** The build's source revision, 40 hexadecimal digits. */
  commit: string;
  /** Base address of the web-font style-sheet service; the reader asks "<base>/css?family=...". */
  fontStylesheetBase: string;
}

const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

// An unconfigured build (no analytics host, no DSN) loads no tracker and
// reports no errors; it sends nothing anywhere.
export const defaultUiSettings: UiSettings = {
  connectivityProbeBase: env.VITE_PELIO_CONNECTIVITY_PROBE ?? "https://clients3.google.com",
  analyticsHost: env.VITE_PELIO_ANALYTICS_HOST ?? "",
  analyticsSiteId: env.VITE_PELIO_ANALYTICS_SITE_ID ?? "5c1b1a4e-0d2f-4c47-9a51-7d3f0b8e2a61",
  analyticsScriptUrl: env.VITE_PELIO_ANALYTICS_SCRIPT ?? "/analytics/tracker.js",
  analyticsScriptIntegrity: env.VITE_PELIO_ANALYTICS_SCRIPT_INTEGRITY ?? "",
  errorReportingDsn: env.VITE_PELIO_ERROR_REPORTING_DSN ?? "",
  commit: env.VITE_PELIO_COMMIT ?? "0000000000000000000000000000000000000000",
  fontStylesheetBase: env.VITE_PELIO_FONT_STYLESHEETS ?? "https://fonts.googleapis.com",
};

export const LOOPBACK_OVERRIDE_KEY = "pelio.settings.loopback";

const OVERRIDABLE = ["connectivityProbeBase", "analyticsHost", "errorReportingDsn", "fontStylesheetBase"] as const;

/** True for an http(s) address whose host is 127.0.0.1 or localhost. */
export function isLoopbackAddress(value: unknown): value is string {
  if (typeof value !== "string") return false;
  try {
    const url = new URL(value);
    return (url.protocol === "http:" || url.protocol === "https:") && (url.hostname === "127.0.0.1" || url.hostname === "localhost");
  } catch {
    return false;
  }
}

/** The settings with a valid loopback override applied; anything else in it is ignored. */
export function resolveUiSettings(base: UiSettings, overrideText: string | null): UiSettings {
  if (!overrideText) return base;
  let parsed: unknown;
  try {
    parsed = JSON.parse(overrideText);
  } catch {
    return base;
  }
  if (!parsed || typeof parsed !== "object") return base;
  const result = { ...base };
  for (const key of OVERRIDABLE) {
    const value = (parsed as Record<string, unknown>)[key];
    if (isLoopbackAddress(value)) result[key] = value;
  }
  return result;
}

function readOverride(): string | null {
  try {
    return globalThis.localStorage?.getItem(LOOPBACK_OVERRIDE_KEY) ?? null;
  } catch {
    return null;
  }
}

let cached: UiSettings | null = null;

export function uiSettings(): UiSettings {
  cached ??= resolveUiSettings(defaultUiSettings, readOverride());
  return cached;
}
