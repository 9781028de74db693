// Deployment settings of the page: the outside services it talks to. They
// live here and only here; a release build sets the real values through the
// VITE_PELIO_* variables at build time, and tests point them at loopback.
//
// Tests running the real program cannot rebuild the page, so a loopback
// override stored under LOOPBACK_OVERRIDE_KEY replaces any of the addresses
// below, and only with an http(s) address on 127.0.0.1 or localhost: the
// override can keep traffic on this machine but never send it elsewhere.
// In the test build of the page it may also shorten the reading-metrics
// interval; other builds ignore that.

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
  /**
   * Base address of the web-font style-sheet service; the reader asks
   * "<base>/css?family=...". Empty: the program itself, from the fonts it ships.
   */
  fontStylesheetBase: string;
  /** The hosted database's identifier of this application (a UUID). */
  dbAppId: string;
  /** The hosted database's HTTPS API (sign-in, file storage). */
  dbApiUri: string;
  /** The hosted database's WebSocket session address. */
  dbWebSocketUri: string;
  /** Origin of the maker's web service (invites, definitions, voice rooms, built-in book sources). */
  webServiceOrigin: string;
  /** How often the reading metrics sample, in ms. */
  metricsSampleMs: number;
  /** The address users are asked to write to when sign-in keeps failing. */
  supportEmail: string;
  /** The example address shown in the invitation field. */
  inviteExampleEmail: string;
}

const METRICS_SAMPLE_MS = 15_000;
const MIN_METRICS_SAMPLE_MS = 1_000;

/** A whole number of ms from 1 s up to the normal interval, else null. */
function shorterSampleInterval(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= MIN_METRICS_SAMPLE_MS && value <= METRICS_SAMPLE_MS ? value : null;
}

// An unconfigured build (no analytics host, no DSN) loads no tracker and
// reports no errors; it sends nothing anywhere.
export const defaultUiSettings: UiSettings = {
  connectivityProbeBase: import.meta.env.VITE_PELIO_CONNECTIVITY_PROBE ?? "https://clients3.google.com",
  analyticsHost: import.meta.env.VITE_PELIO_ANALYTICS_HOST ?? "",
  analyticsSiteId: import.meta.env.VITE_PELIO_ANALYTICS_SITE_ID ?? "5c1b1a4e-0d2f-4c47-9a51-7d3f0b8e2a61",
  analyticsScriptUrl: import.meta.env.VITE_PELIO_ANALYTICS_SCRIPT ?? "/analytics/tracker.js",
  analyticsScriptIntegrity: import.meta.env.VITE_PELIO_ANALYTICS_SCRIPT_INTEGRITY ?? "",
  errorReportingDsn: import.meta.env.VITE_PELIO_ERROR_REPORTING_DSN ?? "",
  commit: import.meta.env.VITE_PELIO_COMMIT ?? "0000000000000000000000000000000000000000",
  fontStylesheetBase: import.meta.env.VITE_PELIO_FONT_STYLESHEETS ?? "",
  // A development application; a release build sets its own.
  dbAppId: import.meta.env.VITE_PELIO_DB_APP_ID ?? "3f6c2a9e-8b1d-4e57-a0c4-6d2e9f1b7c38",
  dbApiUri: import.meta.env.VITE_PELIO_DB_API ?? "https://api.instantdb.com",
  dbWebSocketUri: import.meta.env.VITE_PELIO_DB_WEBSOCKET ?? "wss://api.instantdb.com/runtime/session",
  webServiceOrigin: import.meta.env.VITE_PELIO_WEB_SERVICE ?? "https://api.pelioapp.com",
  metricsSampleMs: METRICS_SAMPLE_MS,
  supportEmail: import.meta.env.VITE_PELIO_SUPPORT_EMAIL ?? "support@pelioapp.com",
  inviteExampleEmail: import.meta.env.VITE_PELIO_INVITE_EXAMPLE_EMAIL ?? "friend@example.com",
};

export const LOOPBACK_OVERRIDE_KEY = "pelio.settings.loopback";

const HTTP = ["http:", "https:"];
type AddressSetting = { [K in keyof UiSettings]: UiSettings[K] extends string ? K : never }[keyof UiSettings];
const OVERRIDABLE: Partial<Record<AddressSetting, string[]>> = {
  connectivityProbeBase: HTTP,
  analyticsHost: HTTP,
  errorReportingDsn: HTTP,
  fontStylesheetBase: HTTP,
  dbApiUri: HTTP,
  dbWebSocketUri: ["ws:", "wss:"],
  webServiceOrigin: HTTP,
};

/** True for an address of one of `protocols` whose host is 127.0.0.1 or localhost. */
export function isLoopbackAddress(value: unknown, protocols: string[] = HTTP): value is string {
  if (typeof value !== "string") return false;
  try {
    const url = new URL(value);
    return protocols.includes(url.protocol) && (url.hostname === "127.0.0.1" || url.hostname === "localhost");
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
  for (const [key, protocols] of Object.entries(OVERRIDABLE) as [AddressSetting, string[]][]) {
    const value = (parsed as Record<string, unknown>)[key];
    if (isLoopbackAddress(value, protocols)) result[key] = value;
  }
  if (import.meta.env.MODE === "test") {
    const interval = shorterSampleInterval((parsed as Record<string, unknown>).metricsSampleMs);
    if (interval !== null) result.metricsSampleMs = interval;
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
