import { afterEach, describe, expect, it } from "vitest";
import { createBridge, setBridge } from "./bridge";
import { ask, open } from "./dialog";
import { BaseDirectory, readTextFile, writeFile } from "./fs";
import { Store } from "./store";

type Seen = { command: string; headers: Record<string, string>; body: unknown };

function fakeCore(answer: (command: string, body: unknown) => unknown) {
  const seen: Seen[] = [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.slice("http://ipc.localhost/".length));
    const body = typeof init.body === "string" ? JSON.parse(init.body) : init.body;
    seen.push({ command, headers: init.headers as Record<string, string>, body });
    const value = answer(command, body);
    if (value instanceof Uint8Array) return new Response(value as unknown as BodyInit, { headers: { "Content-Type": "application/octet-stream" } });
    return new Response(JSON.stringify(value ?? null), { headers: { "Content-Type": "application/json" } });
  }) as unknown as typeof fetch;
  setBridge(createBridge("http://ipc.localhost/", fetchFn));
  return seen;
}

afterEach(() => setBridge(null));

describe("plug-in wrappers", () => {
  it("writes files as a byte body with the path percent-encoded in a header", async () => {
    const seen = fakeCore(() => null);
    await writeFile("books/2026 été.epub", new Uint8Array([1, 2]), { baseDir: BaseDirectory.AppData, createNew: true });
    expect(seen[0].command).toBe("plugin:fs|write_file");
    expect(seen[0].headers.path).toBe("books%2F2026%20%C3%A9t%C3%A9.epub");
    expect(JSON.parse(seen[0].headers.options)).toEqual({ baseDir: 14, createNew: true });
    expect(seen[0].body).toEqual(new Uint8Array([1, 2]));
  });

  it("decodes text files as UTF-8", async () => {
    fakeCore(() => new TextEncoder().encode("Zoë"));
    await expect(readTextFile("/x.txt")).resolves.toBe("Zoë");
  });

  it("tells a stored null from a missing key", async () => {
    fakeCore((command, body) => {
      if (command === "plugin:store|load") return 7;
      const { key } = body as { key: string };
      return key === "present" ? [null, true] : [null, false];
    });
    const store = await Store.load("settings.json");
    await expect(store.get("present")).resolves.toBeNull();
    await expect(store.get("absent")).resolves.toBeUndefined();
  });

  it("maps dialog answers", async () => {
    const answers: Record<string, unknown> = { "plugin:dialog|open": null, "plugin:dialog|message": "No" };
    const seen = fakeCore((command) => answers[command]);
    await expect(open({ filters: [{ name: "EPUB", extensions: ["epub"] }] })).resolves.toBeNull();
    await expect(ask("Install now?", { title: "Update" })).resolves.toBe(false);
    expect(seen[1].body).toEqual({ message: "Install now?", title: "Update", buttons: "YesNo" });
    answers["plugin:dialog|message"] = "Yes";
    await expect(ask("Install now?")).resolves.toBe(true);
  });
});
