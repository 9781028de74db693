// The cover queue: a few fetches at a time, prioritised covers first in the
// order asked, each address fetched once per page, a failure included.
import { beforeEach, describe, expect, it, vi } from "vitest";

const core = vi.hoisted(() => ({ asked: [] as { url: string; settle: (ok: boolean) => void }[] }));
vi.mock("../../platform", () => ({
  fetchBookCover: (url: string) =>
    new Promise<ArrayBuffer>((resolve, reject) => core.asked.push({ url, settle: (ok) => (ok ? resolve(new ArrayBuffer(1)) : reject("refused")) })),
}));
const { loadCover, resetCoversForTests, MAX_COVERS_AT_ONCE } = await import("./coverImages");

const SOURCE = "https://books.example/manifest.json";
const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  core.asked = [];
  resetCoversForTests();
});

describe("covers fetched through the core", () => {
  it("run a few at a time, prioritised ones first, each address once", async () => {
    const all = ["a", "b", "c", "d", "e", "f"].map((name) => loadCover(`https://c.example/${name}.png`, SOURCE));
    for (const cover of all) cover.catch(() => undefined);
    const first = loadCover("https://c.example/first.png", SOURCE, true);
    const second = loadCover("https://c.example/second.png", SOURCE, true);
    await tick();
    expect(core.asked.map((a) => a.url.slice(-5))).toEqual(["a.png", "b.png", "c.png", "d.png"].slice(0, MAX_COVERS_AT_ONCE));
    core.asked[0].settle(true);
    core.asked[1].settle(false);
    await tick();
    expect(core.asked.slice(MAX_COVERS_AT_ONCE).map((a) => a.url)).toEqual(["https://c.example/first.png", "https://c.example/second.png"]);
    await expect(all[0]).resolves.toBeInstanceOf(Blob);
    await expect(all[1]).rejects.toBe("refused");
    // Asked again: the kept answer, the refusal too, without a new fetch.
    const n = core.asked.length;
    await expect(loadCover("https://c.example/b.png", SOURCE)).rejects.toBe("refused");
    expect(core.asked.length).toBe(n);
    for (const a of core.asked.slice(2)) a.settle(true);
    await Promise.all([first, second]);
  });
});
