import { afterEach, describe, expect, it } from "vitest";
import { createBridge, setBridge } from "./bridge";
import { Channel } from "./channel";
import { invoke, invokePlugin } from "./core";
import { emit, listen, once } from "./event";

type Seen = { url: string; init: RequestInit };

function fakeCore(answer: (command: string, init: RequestInit) => Response) {
  const seen: Seen[] = [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    const command = decodeURIComponent(url.slice("http://ipc.localhost/".length));
    return answer(command, init);
  }) as unknown as typeof fetch;
  const b = createBridge("http://ipc.localhost/", fetchFn);
  setBridge(b);
  return { b, seen };
}

const json = (status: number, value: unknown) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

afterEach(() => setBridge(null));

describe("invoke", () => {
  it("sends JSON or raw bytes and resolves with JSON or an ArrayBuffer", async () => {
    const { seen } = fakeCore((command, init) => {
      if (command === "bytes") return new Response(new Uint8Array([0, 1, 255]), { headers: { "Content-Type": "application/octet-stream" } });
      return json(200, { command, body: typeof init.body === "string" ? JSON.parse(init.body) : null });
    });
    await expect(invoke("echo", { a: 1 })).resolves.toEqual({ command: "echo", body: { a: 1 } });
    const bytes = await invoke<ArrayBuffer>("bytes");
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes)]).toEqual([0, 1, 255]);
    await invoke("upload", new Uint8Array([9]));
    expect((seen[2].init.headers as Record<string, string>)["Content-Type"]).toBe("application/octet-stream");
    expect(seen[2].init.body).toEqual(new Uint8Array([9]));
    await invokePlugin("store", "get", {});
    expect(seen[3].url).toBe("http://ipc.localhost/plugin%3Astore%7Cget");
  });

  it("rejects with exactly the string the command failed with", async () => {
    fakeCore((command) => json(404, `Command ${command} not found`));
    await expect(invoke("no_such")).rejects.toBe("Command no_such not found");
  });

  it("turns a failed fetch into a string rejection", async () => {
    const b = createBridge("http://ipc.localhost/", (async () => { throw new TypeError("Load failed"); }) as unknown as typeof fetch);
    setBridge(b);
    await expect(invoke("x")).rejects.toBe("Load failed");
  });
});

describe("events and channels", () => {
  it("delivers {event, id, payload} in order until unlisten; once fires once", async () => {
    const { b } = fakeCore(() => json(200, null));
    const got: unknown[] = [];
    const stop = await listen<number>("tick", (e) => got.push([e.event, typeof e.id, e.payload]));
    let onceCount = 0;
    await once("tick", () => onceCount++);
    b.dispatch("tick", 1);
    await emit("tick", 2);
    stop();
    b.dispatch("tick", 3);
    expect(got).toEqual([["tick", "number", 1], ["tick", "number", 2]]);
    expect(onceCount).toBe(1);
  });

  it("hands channel messages over in index order and serialises as its id", () => {
    const { b } = fakeCore(() => json(200, null));
    const got: unknown[] = [];
    const ch = new Channel<string>((m) => got.push(m), b);
    expect(JSON.stringify({ ch })).toBe(`{"ch":"__CHANNEL__:${ch.id}"}`);
    b.channel(ch.id, { index: 1, message: "b" });
    b.channel(ch.id, { index: 0, message: "a" });
    b.channel(ch.id, { index: 0, message: "dup" });
    b.channel(ch.id, { index: 2, message: "c" });
    expect(got).toEqual(["a", "b", "c"]);
    ch.close();
    b.channel(ch.id, { index: 3, message: "d" });
    expect(got).toHaveLength(3);
  });
});
