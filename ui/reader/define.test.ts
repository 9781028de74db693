import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../tools/standin/webService.mjs";
import { createWebServiceClient, fetchWithTimeout } from "../connected/testing";
import { defineSelection, definitionWord, type DefineContext } from "./define";

function context(over: Partial<DefineContext> = {}) {
  const toasts: [string, string, string | undefined][] = [];
  const ctx: DefineContext = {
    user: { refresh_token: "tok" },
    online: true,
    toast: (m, t, title) => void toasts.push([m, t, title]),
    define: vi.fn(async () => ({ data: { definition: "moving quickly" } })),
    closeMenu: vi.fn(),
    ...over,
  };
  return { ctx, toasts };
}

describe("define", () => {
  it("asks for the first word, lower-cased, and shows the definition titled by it", async () => {
    const { ctx, toasts } = context();
    await defineSelection("  Running fast ", ctx);
    expect(ctx.define).toHaveBeenCalledWith("running", "tok");
    expect(ctx.closeMenu).toHaveBeenCalled();
    expect(toasts).toEqual([["moving quickly", "info", "running"]]);
    expect(definitionWord("Sea\nbreeze")).toBe("sea");
  });

  it.each([
    ["signed out", { user: null }, ["Sign in to look up definitions", "info", undefined]],
    ["offline", { online: false }, ["Connect to internet to look up definitions", "error", undefined]],
    ["no definition", { define: async () => ({ data: null }) }, ['No definition found for "running"', "error", undefined]],
    ["a failure", { define: async () => Promise.reject(new Error("503")) }, ["Failed to fetch definition", "error", undefined]],
  ] as const)("%s gives its toast", async (_name, over, toast) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { ctx, toasts } = context(over as Partial<DefineContext>);
    await defineSelection("Running fast", ctx);
    expect(toasts).toEqual([toast]);
    error.mockRestore();
  });
});

describe("define against the stand-in web service", () => {
  let service: WebServiceStandIn;
  let api: ReturnType<typeof createWebServiceClient>;
  beforeAll(async () => {
    service = await startWebService({ definitions: { lantern: "a lamp with a transparent case" } });
    api = createWebServiceClient(service.origin);
  });
  afterAll(async () => {
    await service.stop();
  });

  it("drives the Define texts: a definition, and the fixed text for a 404 or no reply", async () => {
    const toasts: string[] = [];
    const ctx = (client: typeof api) => ({
      user: { refresh_token: "t" },
      online: true,
      toast: (m: string) => void toasts.push(m),
      define: (word: string, token: string) => client.define.post({ word }, { headers: { token } }),
      closeMenu: () => {},
    });
    await defineSelection("Lantern light", ctx(api));
    await defineSelection("zzz", ctx(api));
    await defineSelection("lantern", ctx(createWebServiceClient("http://127.0.0.1:9", fetchWithTimeout())));
    expect(toasts).toEqual(["a lamp with a transparent case", 'No definition found for "zzz"', 'No definition found for "lantern"']);
  });
});
