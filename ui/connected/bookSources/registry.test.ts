// The registry over the store plug-in's double and the stand-in's sources.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../../tools/standin/webService.mjs";
import { addBookSources, type BookSourcesFixture } from "../../../tools/standin/bookSources.mjs";
import { createFakeFiles } from "../../browser-tests/fakeFiles.mjs";

const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
const origin = vi.hoisted(() => ({ value: "" }));
vi.mock("../../platform/core", async (real) => ({
  ...(await real<object>()),
  invoke: shell.invoke,
  invokePlugin: (plugin: string, command: string, args?: unknown) => shell.invoke(`plugin:${plugin}|${command}`, args),
}));
vi.mock("../../common/settings", async (real) => {
  const actual = await real<{ uiSettings: () => object }>();
  return { ...actual, uiSettings: () => ({ ...actual.uiSettings(), webServiceOrigin: origin.value }) };
});

const registry = await import("./registry");
const { STORE_FILENAME } = await import("./storage");

let service: WebServiceStandIn;
let sources: BookSourcesFixture;
let files: ReturnType<typeof createFakeFiles>;

beforeAll(async () => {
  service = await startWebService();
  origin.value = service.origin;
  sources = addBookSources(service);
});
afterAll(() => service.stop());

// The page keeps its store open, so one fake for the file, emptied per test.
beforeEach(() => {
  shell.reset();
  files ??= createFakeFiles();
  files.setStore(STORE_FILENAME, {});
  for (const [command, handler] of Object.entries(files.handlers)) shell.handle(command, handler as (args: unknown) => unknown);
  registry.resetRegistryForTests();
});

const stored = () => files.store(STORE_FILENAME) as { installedExtensions: { manifestUrl: string; manifest: { id: string; version: string }; updatedAt?: string }[]; deletedSeedManifestUrls: string[] };
const ids = () => stored().installedExtensions.map((r) => r.manifest.id);
const seUrl = () => `${service.origin}/extensions/standard-ebooks/manifest.json`;

describe("the registry", () => {
  it("writes both built-in sources at the first load", async () => {
    const list = await registry.loadInstalledExtensions();
    expect(list.map((r) => [r.manifestUrl, r.manifest.name])).toEqual([
      [seUrl(), "Standard Ebooks"],
      [`${service.origin}/extensions/pelio-authors/manifest.json`, "Pelio"],
    ]);
    expect(stored()).toEqual({ installedExtensions: list, deletedSeedManifestUrls: [] });
    expect(list[0].installedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("keeps a removed built-in away, and takes it back as an ordinary source when its address is added", async () => {
    await registry.loadInstalledExtensions();
    await registry.deleteExtension(seUrl());
    expect(stored().deletedSeedManifestUrls).toEqual([seUrl(), "standard-ebooks"]);
    registry.resetRegistryForTests();
    expect((await registry.loadExtensionsOnce()).map((r) => r.manifest.id)).toEqual(["pelio-authors"]);

    // The served manifest differs from the compiled-in one; after adding it by hand, it stays.
    service.route("GET", "/extensions/standard-ebooks/manifest.json", () => ({ json: { ...sources.sources["standard-ebooks"].manifest, version: "2.0.0" } }));
    await registry.installExtension(seUrl());
    registry.resetRegistryForTests();
    const list = await registry.loadInstalledExtensions();
    expect(list.map((r) => [r.manifest.id, r.manifest.version])).toEqual([["pelio-authors", "1.0.0"], ["standard-ebooks", "2.0.0"]]);
    expect(stored().deletedSeedManifestUrls).toEqual([seUrl(), "standard-ebooks"]);
  });

  it("refuses a second install by address or by manifest id, naming the installed source", async () => {
    await registry.installExtension(sources.manifestUrl("tales"));
    await expect(registry.installExtension(sources.manifestUrl("tales").replace("manifest.json", ""))).rejects.toThrow("Tales Press is already installed");
    service.route("GET", "/elsewhere/manifest.json", () => ({ json: { ...sources.sources.tales.manifest, name: "Other Tales" } }));
    await expect(registry.installExtension(`${service.origin}/elsewhere/`)).rejects.toThrow("Tales Press is already installed");
    expect(ids()).toEqual(["standard-ebooks", "pelio-authors", "tales-press"]);
  });

  it("keeps both an install and a refresh started together", async () => {
    await registry.installExtension(sources.manifestUrl("tales"));
    // Slow reads, as from a busy disk: both operations would read the same state.
    const get = files.handlers["plugin:store|get"];
    shell.handle("plugin:store|get", async (args) => (await new Promise((r) => setTimeout(r, 30)), get(args)));
    const [installed, refreshed] = await Promise.all([registry.installExtension(sources.manifestUrl("poetry")), registry.refreshExtension(sources.manifestUrl("tales"))]);
    expect(installed.map((r) => r.manifest.id)).toEqual(["standard-ebooks", "pelio-authors", "tales-press", "poetry-house"]);
    expect(refreshed.map((r) => r.manifest.id)).toEqual(installed.map((r) => r.manifest.id));
    expect(ids()).toEqual(["standard-ebooks", "pelio-authors", "tales-press", "poetry-house"]);
    expect(stored().installedExtensions.find((r) => r.manifest.id === "tales-press")?.updatedAt).toMatch(/Z$/);
  });

  it("stores the address with its query and the manifest without members it does not know", async () => {
    const [, , poetry] = await registry.installExtension(sources.manifestUrl("poetry"));
    expect(poetry.manifestUrl).toBe(`${service.origin}/sources/poetry/feed.json?edition=2`);
    const tales = (await registry.installExtension(sources.manifestUrl("tales"))).at(-1)!;
    expect(tales.manifest).not.toHaveProperty("unknownMember");
    expect(tales.manifest.logo).toBe("https://example.invalid/logo.png");
    const manifestRequest = service.requests.find((r) => r.path === "/sources/tales/manifest.json");
    expect(manifestRequest?.headers.accept).toBe("application/json");
  });

  it("gives a built-in its compiled-in manifest again at the next read after a refresh, keeping the refresh time", async () => {
    service.route("GET", "/extensions/standard-ebooks/manifest.json", () => ({ json: { ...sources.sources["standard-ebooks"].manifest, version: "3.0.0" } }));
    await registry.loadInstalledExtensions();
    const refreshed = await registry.refreshExtension(seUrl());
    expect(refreshed[0].manifest.version).toBe("3.0.0");
    const [again] = await registry.loadInstalledExtensions();
    expect(again.manifest.version).toBe("1.0.0");
    expect(again.updatedAt).toBe(refreshed[0].updatedAt);
  });

  it.each([
    ["a status", () => service.fail("/sources/tales/manifest.json", 503), "Manifest returned 503"],
    ["an invalid manifest", () => service.replyOnce("/sources/tales/manifest.json", { json: { schemaVersion: 2 } }), "Unsupported extension schema version"],
  ])("writes nothing when the manifest fails with %s", async (_, arrange, message) => {
    await registry.loadInstalledExtensions();
    const before = JSON.stringify(stored());
    arrange();
    await expect(registry.installExtension(sources.manifestUrl("tales"))).rejects.toThrow(message);
    expect(JSON.stringify(stored())).toBe(before);
  });

  it("passes the store's failure on inside the program", async () => {
    shell.handle("plugin:store|get", () => {
      throw "store unavailable";
    });
    await expect(registry.loadInstalledExtensions()).rejects.toBe("store unavailable");
  });

  it("shares one first load between callers and keeps its list", async () => {
    const [a, b] = await Promise.all([registry.loadExtensionsOnce(), registry.loadExtensionsOnce()]);
    expect(a).toBe(b);
    expect(shell.calls.filter((c) => c.command === "plugin:store|save")).toHaveLength(1);
    expect(await registry.loadExtensionsOnce()).toBe(a);
  });
});
