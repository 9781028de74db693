import { beforeEach, describe, expect, it } from "vitest";
import {
  ANALYTICS_DISABLED_KEY,
  UMAMI_DISABLED_KEY,
  importFileType,
  readerEnvironment,
  resetAnalytics,
  setAnalyticsAccountState,
  setAnalyticsLibraryState,
  trackBookImportFailure,
  trackEvent,
  type UmamiTracker,
} from "./analytics";

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

function fakeTracker() {
  const sent: { name: string; data: Record<string, unknown> }[] = [];
  const identified: Record<string, unknown>[] = [];
  const tracker: UmamiTracker = {
    track: (fn) => {
      const p = fn({ website: "w" }) as { name: string; data: Record<string, unknown> };
      sent.push({ name: p.name, data: p.data });
    },
    identify: (_id, data) => void identified.push(data),
  };
  return { tracker, sent, identified };
}

let clock = 0;
function setup({ tracker, storage = memoryStorage() }: { tracker?: UmamiTracker; storage?: ReturnType<typeof memoryStorage> } = {}) {
  clock = 0;
  resetAnalytics({
    tracker: () => tracker,
    storage: () => storage,
    version: async () => "0.1.58",
    platform: async () => "linux",
    now: () => clock,
    sleep: async (ms) => void (clock += ms),
  });
  return storage;
}

describe("usage analytics", () => {
  beforeEach(() => setup());

  it("sends queued events, then app_opened, and account_state_changed only on a flip", async () => {
    const { tracker, sent, identified } = fakeTracker();
    setup({ tracker });
    trackEvent("early", { surface: "mine" });
    await setAnalyticsAccountState(true, false, "u1", "  me@example.com ");
    expect(sent.map((e) => e.name)).toEqual(["early", "app_opened"]);
    expect(sent[0].data).toMatchObject({ surface: "mine", signedIn: true, userId: "u1", appVersion: "0.1.58", platform: "linux" });
    expect(identified.at(-1)).toMatchObject({ userId: "u1", email: "me@example.com" });
    await setAnalyticsAccountState(true, false, "u1", "me@example.com");
    await setAnalyticsAccountState(false);
    expect(sent.map((e) => e.name)).toEqual(["early", "app_opened", "account_state_changed"]);
    expect(sent[2].data).not.toHaveProperty("userId");
  });

  it("an excluded account disables analytics for good", async () => {
    const { tracker, sent } = fakeTracker();
    const storage = setup({ tracker });
    trackEvent("early");
    await setAnalyticsAccountState(true, true, "u1", "x");
    trackEvent("later");
    expect(sent).toEqual([]);
    expect([storage.map.get(ANALYTICS_DISABLED_KEY), storage.map.get(UMAMI_DISABLED_KEY)]).toEqual(["1", "1"]);
    setup({ tracker, storage });
    await setAnalyticsAccountState(false);
    trackEvent("after restart");
    expect(sent).toEqual([]);
  });

  it("without a tracker within 10 s nothing is ever sent", async () => {
    let tracker: UmamiTracker | undefined;
    const fake = fakeTracker();
    resetAnalytics({ tracker: () => tracker, storage: () => memoryStorage(), version: async () => "v", platform: async () => "p", now: () => clock, sleep: async (ms) => void (clock += ms) });
    clock = 0;
    await setAnalyticsAccountState(false);
    tracker = fake.tracker;
    trackEvent("late");
    await setAnalyticsAccountState(true, false, "u", "e");
    expect(fake.sent).toEqual([]);
  });

  it("sends library_state_changed once per size class", async () => {
    const { tracker, sent } = fakeTracker();
    setup({ tracker });
    await setAnalyticsAccountState(false);
    for (const n of [5, 6, 7]) setAnalyticsLibraryState(n);
    expect(sent.filter((e) => e.name === "library_state_changed").map((e) => e.data.librarySize)).toEqual(["few", "many"]);
  });

  it("classifies import failures and reader environments", async () => {
    const { tracker, sent } = fakeTracker();
    setup({ tracker });
    await setAnalyticsAccountState(false);
    trackBookImportFailure("unsupported_file", "picker", "C:\\books\\Novel.AZW3");
    trackBookImportFailure("unsupported_file", "picker", "/home/u/.hidden");
    expect(sent.slice(-2).map((e) => e.data.fileType)).toEqual(["azw3", "other"]);
    expect(importFileType("a.b/book.epub")).toBe("epub");
    expect(importFileType("book.xyz")).toBe("other");
    expect(readerEnvironment({ windowWidth: 1279, scrolled: true, readingBuddy: false, wallpaper: "Forest" })).toEqual({
      windowWidth: 1200,
      readerFlow: "scrolled",
      readingBuddy: false,
      readerWallpaper: "Forest",
    });
  });
});
