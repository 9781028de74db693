// @vitest-environment jsdom
// Outside the program the registry falls back to local storage when the
// store plug-in is not there; inside it, the store's failure is the answer.
import { beforeEach, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({ value: false }));
vi.mock("../../platform/runtime", () => ({ isNativeRuntime: () => native.value }));
vi.mock("../../platform/core", async (real) => ({
  ...(await real<object>()),
  invokePlugin: async (plugin: string, command: string) => {
    throw `Command plugin:${plugin}|${command} not found`;
  },
}));

const { BROWSER_STORAGE_KEY, getStoredState, resetStorageForTests, saveStoredState } = await import("./storage");

beforeEach(() => {
  localStorage.clear();
  resetStorageForTests();
});

const state = { installedExtensions: [{ manifestUrl: "https://a.example/manifest.json", manifest: { id: "a", catalogs: [] }, installedAt: "2026-01-01T00:00:00.000Z" }], deletedSeedManifestUrls: ["x"] };

it("keeps the registry in local storage in a plain browser", async () => {
  expect(await getStoredState()).toEqual({ installedExtensions: [], deletedSeedManifestUrls: [] });
  await saveStoredState(state as never);
  expect(JSON.parse(localStorage.getItem(BROWSER_STORAGE_KEY)!)).toEqual(state);
  expect(await getStoredState()).toEqual(state);
});

it.each([
  ["text that is no JSON", "{"],
  ["members that are no lists", JSON.stringify({ installedExtensions: {}, deletedSeedManifestUrls: "x" })],
  ["records without an address", JSON.stringify({ installedExtensions: [{ manifest: {} }, 7], deletedSeedManifestUrls: [3] })],
])("reads %s as an empty registry", async (_, text) => {
  localStorage.setItem(BROWSER_STORAGE_KEY, text);
  expect(await getStoredState()).toEqual({ installedExtensions: [], deletedSeedManifestUrls: [] });
});

it("does not fall back inside the program", async () => {
  native.value = true;
  try {
    await expect(getStoredState()).rejects.toBe("Command plugin:store|load not found");
    expect(localStorage.getItem(BROWSER_STORAGE_KEY)).toBeNull();
  } finally {
    native.value = false;
  }
});
