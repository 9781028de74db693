// The shared book's download: only https (loopback in test builds), and never
// more than the cap, whether the reply announces its size or not.
import { afterAll, beforeAll, expect, it } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../../../tools/standin/webService.mjs";
import { downloadSharedBook } from "../sharedBookDownload";

let service: WebServiceStandIn;
beforeAll(async () => {
  service = await startWebService();
  service.route("GET", "/book.epub", () => ({ status: 200, body: new Uint8Array(64).fill(7) }));
  service.route("GET", "/missing.epub", () => ({ status: 404, body: "" }));
});
afterAll(() => service.stop());

it.each([
  ["a book within the cap", "/book.epub", 64, null],
  ["a book over the cap", "/book.epub", 63, /larger than 63 bytes/],
  ["an error status", "/missing.epub", 64, /Failed to download book/],
])("%s", async (_case, path, cap, error) => {
  const download = downloadSharedBook(`${service.origin}${path}`, cap);
  if (error) await expect(download).rejects.toThrow(error);
  else expect((await download).byteLength).toBe(64);
});

it.each(["http://books.example.net/a.epub", "file:///etc/passwd", "ftp://127.0.0.1/a.epub", "not a url"])("refuses %s before any request", async (address) => {
  const before = service.requests.length;
  await expect(downloadSharedBook(address)).rejects.toThrow(/not an https address/);
  expect(service.requests.length).toBe(before);
});
