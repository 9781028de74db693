// The double as test builds of the page use it: one instance for the page,
// kept in localStorage across reloads and restarts, and driven by end-to-end
// tests through `window.__pelioServiceDouble` (see DoubleControl).
import { uiSettings } from "../../../common";
import type { DbBackend } from "../../database/backend";
import { createServiceDouble, type ServiceDouble } from "./serviceDouble";

let instance: ServiceDouble | null = null;

/** The page's double (made on first use), for unit tests that drive the page's `db`. */
export function pageDouble(): ServiceDouble {
  if (!instance) {
    const settings = uiSettings();
    instance = createServiceDouble({ appId: settings.dbAppId, apiUri: settings.dbApiUri, storage: globalThis.localStorage });
    (globalThis as { __pelioServiceDouble?: unknown }).__pelioServiceDouble = instance.control;
  }
  return instance;
}

export function pageBackend(): DbBackend {
  return pageDouble().backend;
}
