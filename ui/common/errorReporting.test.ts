// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

// The SDK stands in with a recorder whose module load waits for `release`.
const sdk = vi.hoisted(() => {
  let release!: () => void;
  const loaded = new Promise<void>((r) => (release = r));
  return { loaded, release, sent: [] as unknown[][], init: [] as unknown[], tags: {} as Record<string, string>, imported: false };
});
vi.mock("@sentry/react", async () => {
  sdk.imported = true;
  await sdk.loaded;
  return {
    init: (options: unknown) => sdk.init.push(options),
    setTag: (k: string, v: string) => (sdk.tags[k] = v),
    captureException: (...args: unknown[]) => sdk.sent.push(args),
  };
});
const dsn = vi.hoisted(() => ({ value: "" }));
vi.mock("./settings", async (real) => {
  const actual = await real<typeof import("./settings")>();
  return { ...actual, uiSettings: () => ({ ...actual.defaultUiSettings, errorReportingDsn: dsn.value, commit: "c".repeat(40) }) };
});

describe("error reporting", () => {
  it("with no DSN loads no SDK and sends nothing", async () => {
    vi.resetModules();
    const reporting = await import("./errorReporting");
    await reporting.startErrorReporting("linux");
    reporting.reportError(new Error("dropped"));
    expect(sdk.imported).toBe(false);
    expect(sdk.sent).toEqual([]);
  });

  it("sends what was reported or thrown while the SDK loaded, once it has, with the tags", async () => {
    vi.resetModules();
    dsn.value = "http://k@127.0.0.1:9/1";
    const reporting = await import("./errorReporting");
    const started = reporting.startErrorReporting("linux");
    const early = new Error("early");
    reporting.reportError(early);
    const thrown = new Error("uncaught");
    // Handled here, so that the test run does not take them for its own failures.
    window.addEventListener("error", (event) => event.preventDefault());
    window.dispatchEvent(new ErrorEvent("error", { error: thrown, cancelable: true }));
    expect(sdk.sent).toEqual([]);
    sdk.release();
    await started;
    expect(sdk.init).toEqual([expect.objectContaining({ dsn: dsn.value, release: "pelio@0.1.58" })]);
    expect(sdk.tags).toEqual({ "app.platform": "linux", "app.commit": "c".repeat(40) });
    expect(sdk.sent.map((args) => args[0])).toEqual([early, thrown]);
    // From now on the SDK's own handlers see uncaught errors.
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("later"), cancelable: true }));
    reporting.reportError("direct");
    expect(sdk.sent.map((args) => args[0])).toEqual([early, thrown, "direct"]);
  });
});
