import { describe, expect, it } from "vitest";
import { buildExtensionResourceUrl, getExtensionBaseUrl, isAllowedRemoteUrl, isAllowedSourceUrl, isLocalMachineHost, normalizeManifestUrl } from "./addresses";

describe("manifest addresses typed by the user", () => {
  it.each([
    ["  https://books.example  ", "https://books.example/manifest.json"],
    ["https://books.example/store/", "https://books.example/store/manifest.json"],
    ["https://books.example/store/feed.json", "https://books.example/store/feed.json"],
    ["https://books.example/store/FEED.JSON", "https://books.example/store/FEED.JSON/manifest.json"],
    ["https://books.example/store", "https://books.example/store/manifest.json"],
    ["https://books.example/a.json?edition=2#top", "https://books.example/a.json?edition=2"],
    ["HTTPS://Books.Example:443/x/", "https://books.example/x/manifest.json"],
    ["http://127.0.0.1:8123/sources/", "http://127.0.0.1:8123/sources/manifest.json"],
    ["http://localhost:9/", "http://localhost:9/manifest.json"],
    ["http://[::1]:9/s", "http://[::1]:9/s/manifest.json"],
  ])("%j becomes %j", (typed, stored) => expect(normalizeManifestUrl(typed)).toBe(stored));

  it.each([
    ["", "Enter a manifest URL"],
    [" \t ", "Enter a manifest URL"],
    ["/manifest.json", "Manifest URL is not valid"],
    ["books.example/manifest.json", "Manifest URL is not valid"],
    ["http://books.example/manifest.json", "Extensions must use HTTPS, except localhost in development"],
    ["http://127.0.0.2/manifest.json", "Extensions must use HTTPS, except localhost in development"],
    ["ftp://books.example/manifest.json", "Extensions must use HTTPS, except localhost in development"],
    ["file:///home/me/manifest.json", "Extensions must use HTTPS, except localhost in development"],
  ])("%j is refused with %j", (typed, message) => expect(() => normalizeManifestUrl(typed)).toThrow(message));
});

describe("resource addresses", () => {
  const manifestUrl = "https://books.example/extensions/standard-ebooks/manifest.json?edition=2";

  it("resolves against the manifest's folder without its query", () => {
    expect(getExtensionBaseUrl(manifestUrl)).toBe("https://books.example/extensions/standard-ebooks/");
  });

  it.each([
    [{ skip: 0, limit: 24, sort: "newest", search: "" }, "catalog/book/standard-ebooks/skip=0&limit=24&sort=newest.json"],
    [{ skip: 0, limit: 24, sort: "newest", search: "a b" }, "catalog/book/standard-ebooks/skip=0&limit=24&sort=newest&search=a%20b.json"],
    [{ skip: 0, limit: 24, sort: "", search: null }, "catalog/book/standard-ebooks/skip=0&limit=24.json"],
    [{ search: "", flag: false }, "catalog/book/standard-ebooks/flag=false.json"],
    [{}, "catalog/book/standard-ebooks/skip=0.json"],
    [{ search: "?/#&=" }, "catalog/book/standard-ebooks/search=%3F%2F%23%26%3D.json"],
  ])("catalog arguments %j", (extra, path) => {
    expect(buildExtensionResourceUrl({ manifestUrl, resource: "catalog", type: "book", id: "standard-ebooks", extra })).toBe(`https://books.example/extensions/standard-ebooks/${path}`);
  });

  it("puts a book id into one path segment", () => {
    expect(buildExtensionResourceUrl({ manifestUrl, resource: "download", type: "book", id: "a/b c" })).toBe("https://books.example/extensions/standard-ebooks/download/book/a%2Fb%20c.json");
  });
});

describe("addresses a source hands out", () => {
  const remote = "https://books.example/manifest.json";
  const local = "http://127.0.0.1:8123/manifest.json";

  it.each([
    ["https://cdn.example/a.epub", remote, true],
    ["http://cdn.example/a.epub", remote, false],
    ["http://127.0.0.1:9/a.epub", remote, false],
    ["https://127.0.0.1/a.epub", remote, false],
    ["https://localhost/a.epub", remote, false],
    ["https://[::1]/a.epub", remote, false],
    ["https://0x7f.1/a.epub", remote, false],
    ["https://192.168.1.1/a.epub", remote, false],
    ["https://[fd00::7]/a.epub", remote, false],
    ["https://nas/a.epub", remote, false],
    ["https://printer.local/a.epub", remote, false],
    ["https://192.168.1.1/a.epub", local, true],
    ["https://10.0.0.9/a.epub", "https://10.0.0.1/manifest.json", true],
    ["https://127.0.0.1/a.epub", "https://10.0.0.1/manifest.json", false],
    ["http://127.0.0.1:9/a.epub", local, true],
    ["http://localhost:9/a.epub", local, true],
    ["https://cdn.example/a.epub", local, true],
    ["data:image/png;base64,AAAA", local, false],
  ])("%j from %j: %j", (address, manifest, allowed) => expect(isAllowedSourceUrl(address, manifest)).toBe(allowed));

  it.each([
    ["127.0.0.1", true],
    ["127.8.9.10", true],
    ["0.0.0.0", true],
    ["localhost.", true],
    ["books.localhost", true],
    ["[::1]", true],
    ["[::]", true],
    ["[::ffff:7f00:1]", true],
    ["128.0.0.1", false],
    ["[2001:db8::1]", false],
    ["localhost.example", false],
  ])("host %j is this computer: %j", (host, local) => expect(isLocalMachineHost(host)).toBe(local));

  it("admits plain http only to the three loopback names", () => {
    expect(["http://localhost/", "http://127.0.0.1:1/", "http://[::1]/", "http://127.0.0.2/", "http://10.0.0.1/"].map(isAllowedRemoteUrl)).toEqual([true, true, true, false, false]);
  });
});
