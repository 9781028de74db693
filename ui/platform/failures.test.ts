import { describe, expect, it } from "vitest";
import { createCommandFailureTracker } from "./failures";

function setup() {
  let t = 1_000;
  const tracker = createCommandFailureTracker({ now: () => t });
  const failing = (reason: unknown) => tracker.wrap(async (_c: string) => { throw reason; });
  return { tracker, failing, advance: (ms: number) => (t += ms) };
}

describe("command failure tracker", () => {
  it("passes results through and records nothing", async () => {
    const { tracker } = setup();
    const call = tracker.wrap(async (c: string, a?: unknown) => ({ c, a }));
    await expect(call("x", { k: 1 })).resolves.toEqual({ c: "x", a: { k: 1 } });
    expect(tracker.claim("x")).toBeNull();
  });

  it("rethrows the string itself and names the error after the command", async () => {
    const { tracker, failing } = setup();
    await expect(failing("Models not downloaded")("check_tts_models")).rejects.toBe("Models not downloaded");
    await expect(failing("Command no_such not found")("no_such")).rejects.toBe("Command no_such not found");
    const first = tracker.claim("Models not downloaded")!;
    expect(first.name).toBe("ShellCommandError");
    expect(first.message).toBe("check_tts_models: Models not downloaded");
    expect(tracker.claim("Command no_such not found")!.message).toBe("Command no_such not found");
  });

  it("passes non-string rejections unchanged and claims nothing for them", async () => {
    const { tracker, failing } = setup();
    const reason = { code: 1 };
    await expect(failing(reason)("cmd")).rejects.toBe(reason);
    expect(tracker.claim(reason)).toBeNull();
  });

  it("claims oldest first, forgets after 5 s and beyond 20 records", async () => {
    const { tracker, advance } = setup();
    const calls: Error[] = [];
    const call = tracker.wrap(async (c: string) => { throw `fail ${c === "b" ? "same" : c}`; });
    await call("a").catch(() => {});
    await call("b").catch(() => {});
    await call("b").catch(() => {});
    const older = tracker.claim("fail same");
    const newer = tracker.claim("fail same");
    expect(older).not.toBe(newer);
    expect(older!.stack).toBeDefined();
    calls.push(older!, newer!);
    advance(5_000);
    expect(tracker.claim("fail a")).not.toBeNull(); // exactly 5,000 ms: still there
    await call("c").catch(() => {});
    advance(5_001);
    expect(tracker.claim("fail c")).toBeNull();
    for (let i = 0; i < 21; i++) await call(`n${i}`).catch(() => {});
    expect(tracker.claim("fail n0")).toBeNull();
    expect(tracker.claim("fail n1")).not.toBeNull();
  });

  it("wasClaimed answers true once per claim", async () => {
    const { tracker, failing } = setup();
    await failing("boom")("cmd").catch(() => {});
    expect(tracker.wasClaimed("boom")).toBe(false);
    tracker.claim("boom");
    expect(tracker.wasClaimed("boom")).toBe(true);
    expect(tracker.wasClaimed("boom")).toBe(false);
  });
});
