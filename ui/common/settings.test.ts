import { describe, expect, it } from "vitest";
import { defaultUiSettings, resolveUiSettings } from "./settings";
import { trackerScriptAllowed } from "./trackerScript";

describe("loopback override of the page's settings", () => {
  it.each([
    ["loopback addresses replace the defaults", { analyticsHost: "http://127.0.0.1:9", errorReportingDsn: "http://k@localhost:9/1" }, { analyticsHost: "http://127.0.0.1:9", errorReportingDsn: "http://k@localhost:9/1" }],
    ["outside addresses are ignored", { analyticsHost: "https://evil.example", connectivityProbeBase: "http://127.0.0.1.evil.example" }, {}],
    ["only the address settings can change", { analyticsScriptUrl: "http://127.0.0.1:9/x.js", analyticsSiteId: "http://127.0.0.1", dbAppId: "http://127.0.0.1" }, {}],
    ["the database session takes a loopback WebSocket, the other services http", { dbWebSocketUri: "ws://127.0.0.1:9/runtime/session", dbApiUri: "http://127.0.0.1:9", webServiceOrigin: "http://localhost:9" }, { dbWebSocketUri: "ws://127.0.0.1:9/runtime/session", dbApiUri: "http://127.0.0.1:9", webServiceOrigin: "http://localhost:9" }],
    ["each address keeps its own kind", { dbWebSocketUri: "http://127.0.0.1:9", webServiceOrigin: "ws://127.0.0.1:9" }, {}],
    ["the test build's metrics interval can be shortened to 1 s", { metricsSampleMs: 1000 }, { metricsSampleMs: 1000 }],
    ["but not below 1 s", { metricsSampleMs: 999 }, {}],
    ["nor lengthened", { metricsSampleMs: 60_000 }, {}],
    ["nor made a fraction", { metricsSampleMs: 1500.5 }, {}],
  ])("%s", (_name, override, changed) => {
    expect(resolveUiSettings(defaultUiSettings, JSON.stringify(override))).toEqual({ ...defaultUiSettings, ...changed });
  });

  it("ignores text that is not a JSON object", () => {
    for (const text of [null, "", "not json", "42", "null"]) expect(resolveUiSettings(defaultUiSettings, text)).toEqual(defaultUiSettings);
  });
});

describe("tracker script source", () => {
  const origin = "app://localhost/index.html";
  it("loads the embedded copy, and an outside one only with an integrity digest", () => {
    expect(trackerScriptAllowed({ analyticsScriptUrl: "/analytics/tracker.js", analyticsScriptIntegrity: "" }, origin)).toBe(true);
    expect(trackerScriptAllowed({ analyticsScriptUrl: "https://cloud.umami.is/script.js", analyticsScriptIntegrity: "" }, origin)).toBe(false);
    expect(trackerScriptAllowed({ analyticsScriptUrl: "https://cloud.umami.is/script.js", analyticsScriptIntegrity: "md5-abc" }, origin)).toBe(false);
    expect(trackerScriptAllowed({ analyticsScriptUrl: "https://cloud.umami.is/script.js", analyticsScriptIntegrity: "sha384-oqVuAfXRKap7fdgcCY5uykM6+R9GqQ8K/uxy9rx7HNQlGYl1kPzQho1wx4JwY8wC" }, origin)).toBe(true);
  });
});
