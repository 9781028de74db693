// A source's documents fetched by the page itself (outside the program),
// against the stand-in: the size limit, whether the length is announced or
// not, and the texts of an unreachable host and of an answer that is no JSON.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../../tools/standin/webService.mjs";
import { MAX_SOURCE_DOCUMENT_BYTES, requestSourceJson, sourceJson } from "./sourceRequest";

let service: WebServiceStandIn;
let closedOrigin: string;
const big = " ".repeat(MAX_SOURCE_DOCUMENT_BYTES + 1);

beforeAll(async () => {
  service = await startWebService();
  service.route("GET", "/announced.json", () => ({ body: big }));
  service.route("GET", "/unannounced.json", () => ({
    respond: async (res, cors) => {
      res.writeHead(200, { ...cors, "content-type": "application/json" });
      for (let i = 0; i < 5; i++) res.write(big.slice(0, big.length / 4));
      res.end();
    },
  }));
  service.route("GET", "/page.json", () => ({ json: { books: [] } }));
  service.route("GET", "/shop.json", () => ({ body: "<!doctype html><title>Shop</title>" }));
  const closed = await startWebService();
  closedOrigin = closed.origin;
  await closed.stop();
});
afterAll(() => service.stop());

describe("a source's document fetched by the page", () => {
  it.each(["/announced.json", "/unannounced.json"])("%s larger than the limit is refused", async (path) => {
    await expect(requestSourceJson(service.origin + path)).rejects.toThrow(`the answer from ${service.origin.slice(7)} is larger than 2 MB`);
  });

  it("gives the JSON of a document within the limit", async () => {
    const url = `${service.origin}/page.json`;
    expect(await sourceJson(await requestSourceJson(url), url, "a catalog page")).toEqual({ books: [] });
  });

  it("names the host that cannot be reached and the address that is no JSON", async () => {
    await expect(requestSourceJson(`${closedOrigin}/manifest.json`)).rejects.toThrow(`${closedOrigin.slice(7)} could not be reached`);
    const url = `${service.origin}/shop.json`;
    await expect(sourceJson(await requestSourceJson(url), url, "a store")).rejects.toThrow(`${url} is not a store: its answer is not JSON`);
  });
});
