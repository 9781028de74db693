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

  it("sends byte values inside the arguments as exactly the bytes each view covers", async () => {
    const { seen } = fakeCore(() => json(200, null));
    const buffer = new Uint8Array([10, 11, 12, 13, 14, 15, 16, 17]).buffer;
    const cases: [string, unknown, number[]][] = [
      ["whole array", new Uint8Array(buffer), [10, 11, 12, 13, 14, 15, 16, 17]],
      ["view with an offset", new Uint8Array(buffer, 3, 2), [13, 14]],
      ["subarray", new Uint8Array(buffer).subarray(6), [16, 17]],
      ["slice", new Uint8Array(buffer).slice(1, 3), [11, 12]],
      ["empty view", new Uint8Array(buffer, 8), []],
      ["ArrayBuffer", buffer.slice(0, 2), [10, 11]],
      ["DataView", new DataView(buffer, 4, 3), [14, 15, 16]],
      ["wider elements", new Uint16Array(buffer, 2, 1), [12, 13]],
    ];
    for (const [, data] of cases) await invoke("calculate_file_hash", { data, nested: [{ data }], n: 1 });
    cases.forEach(([what, , bytes], i) => {
      const { init } = seen[i];
      expect((init.headers as Record<string, string>)["Content-Type"], what).toBe("application/x-pelio-args");
      // Top-level byte values follow the JSON head as bytes; nested ones are number arrays.
      const body = init.body as Uint8Array;
      const n = new DataView(body.buffer, body.byteOffset).getUint32(0, true);
      const head = JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + n)));
      expect(head, what).toEqual({ args: { data: null, nested: [{ data: bytes }], n: 1 }, bytes: [["data", bytes.length]] });
      expect([...body.subarray(4 + n)], what).toEqual(bytes);
    });
  });

  it("carries the invoke key when it has one", async () => {
    const seen: RequestInit[] = [];
    const fetchFn = (async (_url: string, init: RequestInit) => {
      seen.push(init);
      return json(200, null);
    }) as unknown as typeof fetch;
    await createBridge("http://ipc.localhost/", fetchFn, "k3y").invoke("a", {}, { headers: { "Pelio-Invoke-Key": "forged" } });
    await createBridge("http://ipc.localhost/", fetchFn).invoke("b");
    expect((seen[0].headers as Record<string, string>)["Pelio-Invoke-Key"]).toBe("k3y");
    expect(seen[1].headers as Record<string, string>).not.toHaveProperty("Pelio-Invoke-Key");
  });

  it("resolves a large byte reply with the bytes that arrive beside it, in either order", async () => {
    const side = (id: number) =>
      new Response(null, { status: 200, headers: { "Content-Type": `application/x-pelio-bytes; id=${id}` } });
    const { b } = fakeCore((command) => side(command === "first" ? 1 : 2));
    // Bytes before their reply (shared memory), and after it (base64).
    b.bytes(1, new Uint8Array([1, 2, 3]).buffer);
    const first = await invoke<ArrayBuffer>("first");
    const second = invoke<ArrayBuffer>("second");
    await new Promise((r) => setTimeout(r, 0));
    b.bytes(2, btoa(String.fromCharCode(0, 255, 7)));
    expect([...new Uint8Array(first)]).toEqual([1, 2, 3]);
    expect([...new Uint8Array(await second)]).toEqual([0, 255, 7]);
    expect(b.sideDeliveries()).toEqual({ shared: 1, base64: 1 });
  });

  it("rejects with exactly the string the command failed with", async () => {
    fakeCore((command) => json(404, `Command ${command} not found`));
    await expect(invoke("no_such")).rejects.toBe("Command no_such not found");
  });

  it("turns a failed fetch into a string rejection that names the call", async () => {
    const b = createBridge("http://ipc.localhost/", (async () => { throw new TypeError("Load failed"); }) as unknown as typeof fetch);
    setBridge(b);
    await expect(invoke("x")).rejects.toBe("the call x got no answer from the program (Load failed)");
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
