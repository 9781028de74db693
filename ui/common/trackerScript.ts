// Loads the analytics tracker script. The embedded copy (same origin) is
// loaded as is; an outside address is loaded only with an integrity digest
// from the settings, so the page never runs tracker code it did not check.
import type { UiSettings } from "./settings";

export function trackerScriptAllowed(settings: Pick<UiSettings, "analyticsScriptUrl" | "analyticsScriptIntegrity">, origin: string): boolean {
  try {
    const url = new URL(settings.analyticsScriptUrl, origin);
    if (url.origin === new URL(origin).origin) return true;
    return /^sha(256|384|512)-[A-Za-z0-9+/]+={0,2}$/.test(settings.analyticsScriptIntegrity.trim());
  } catch {
    return false;
  }
}

/** The page's script nonce, copied from its own module script. */
function pageNonce(): string {
  const own = document.querySelector<HTMLScriptElement>("script[nonce]");
  return own?.nonce || own?.getAttribute("nonce") || "";
}

export function loadTrackerScript(settings: UiSettings): HTMLScriptElement | null {
  if (!settings.analyticsHost || !settings.analyticsSiteId) return null;
  if (!trackerScriptAllowed(settings, location.href)) {
    console.warn("Analytics tracker not loaded: an outside script needs an integrity digest");
    return null;
  }
  const script = document.createElement("script");
  script.async = true;
  script.src = settings.analyticsScriptUrl;
  script.dataset.websiteId = settings.analyticsSiteId;
  script.dataset.hostUrl = settings.analyticsHost;
  script.dataset.autoTrack = "false";
  script.dataset.tag = "app";
  script.dataset.doNotTrack = "true";
  const nonce = pageNonce();
  if (nonce) script.nonce = nonce;
  if (settings.analyticsScriptIntegrity) {
    script.integrity = settings.analyticsScriptIntegrity.trim();
    script.crossOrigin = "anonymous";
  }
  document.head.appendChild(script);
  return script;
}
