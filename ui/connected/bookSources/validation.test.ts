import { describe, expect, it } from "vitest";
import { catalogCases, downloadCases, manifestCases } from "../../../tools/standin/bookSources.mjs";
import { validateCatalogResponse, validateDownloadResponse, validateManifest } from "./validation";

const good = () => ({
  schemaVersion: 1,
  id: "fixture-source",
  version: "1.0.0",
  name: "Fixture",
  description: "A source.",
  resources: ["catalog", "download"],
  types: [] as string[],
  catalogs: [{ id: "c", type: "book", name: "Books" }],
});

describe("validation messages, each in its turn", () => {
  it.each(manifestCases())("manifest: %s", (message, value) => expect(() => validateManifest(value)).toThrow(new Error(message)));
  it.each(catalogCases())("catalog page: %s", (message, value) => expect(() => validateCatalogResponse(value)).toThrow(new Error(message)));
  it.each(downloadCases())("download reply: %s", (message, value) => expect(() => validateDownloadResponse(value)).toThrow(new Error(message)));
});

describe("what is kept", () => {
  it("keeps only the known members of a manifest, its catalogs and their extras", () => {
    const manifest = validateManifest({
      ...good(),
      logo: "https://x/logo.png",
      background: 7,
      behaviorHints: { adult: false },
      script: "alert(1)",
      catalogs: [{ id: "c", type: "book", name: "Books", onLoad: "x", extra: [{ name: "sort", label: "Sort", options: ["a", { value: "b", label: "B" }], other: 1 }] }],
    });
    expect(manifest).toEqual({
      ...good(),
      logo: "https://x/logo.png",
      behaviorHints: { adult: false },
      catalogs: [{ id: "c", type: "book", name: "Books", extra: [{ name: "sort", label: "Sort", options: ["a", { value: "b", label: "B" }] }] }],
    });
  });

  it.each([
    ["a one-character catalog id", { catalogs: [{ id: "c", type: "book", name: "B" }] }, true],
    ["a 64-character id", { id: "a".repeat(64) }, true],
    ["a 65-character id", { id: "a".repeat(65) }, false],
    ["a 65-character catalog id", { catalogs: [{ id: "c".repeat(65), type: "book", name: "B" }] }, false],
    ["upper-case ids", { id: "Fixture.Source_2" }, true],
  ])("%s", (_, change, valid) => {
    const check = () => validateManifest({ ...good(), ...change });
    if (valid) expect(check).not.toThrow();
    else expect(check).toThrow(/id is invalid/);
  });

  it("reduces books to their members and the download hint to its file name", () => {
    const page = validateCatalogResponse({
      books: [{ id: "a", title: "A", authors: ["Ann"], tags: [], contentKey: "urn:a", downloadHint: { filename: "a.epub", url: "x" }, html: "<b>" }, { id: "b", title: "B", downloadHint: "b.epub" }],
      hasMore: "yes",
      nextSkip: 24,
    });
    expect(page).toEqual({ books: [{ id: "a", title: "A", authors: ["Ann"], tags: [], contentKey: "urn:a", downloadHint: { filename: "a.epub" } }, { id: "b", title: "B" }], nextSkip: 24 });
  });

  it("takes an empty download list, and refuses a remote source's option on this computer", () => {
    expect(validateDownloadResponse({ downloads: [] })).toEqual({ downloads: [] });
    const option = { url: "https://127.0.0.1/a.epub", format: "epub", filename: "a.epub", sizeBytes: 5, sha256: "ab" };
    expect(() => validateDownloadResponse({ downloads: [option] }, "https://books.example/manifest.json")).toThrow("Download URL must not point to this computer");
    expect(validateDownloadResponse({ downloads: [option] }, "http://localhost:8/manifest.json").downloads[0]).toEqual(option);
  });
});
