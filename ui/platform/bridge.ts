// The page side of the command bridge, one implementation for every place it
// runs. The program injects it into its main frame ahead of every page script
// (bridgeScript.ts, built into one script that the core embeds), with the
// per-process invoke key that only this closure knows; browser tests inject
// the same built script with a key of their own. Where nothing was injected
// (a frame inside the program, a plain browser), installBridge() puts one in
// place without a key, whose calls the core refuses.
//
// Only ui/platform/ touches this object; everything else uses invoke, listen,
// emit and Channel.

export type EventMessage<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type ChannelFrame = { index: number; message: unknown };

export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** How large byte replies reached the page: shared by the web extension, or base64. */
export type SideDeliveries = { shared: number; base64: number };

export interface Bridge {
  invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: EventHandler): number;
  unlisten(event: string, id: number): void;
  dispatch(event: string, payload: unknown): void;
  registerChannel(onMessage: (frame: ChannelFrame) => void): number;
  channel(id: number, frame: ChannelFrame): void;
  closeChannel(id: number): void;
  /** The core hands over a large byte reply: an ArrayBuffer, or base64 text. */
  bytes(id: number, data: ArrayBuffer | string): void;
  sideDeliveries(): SideDeliveries;
  readonly base: string;
}

declare global {
  interface Window {
    __PELIO_IPC__?: Bridge;
  }
}

/** Where the program's bridge answers, and the form browser tests answer at. */
export const PROGRAM_IPC_BASE = "ipc://localhost/";
export const BROWSER_IPC_BASE = "http://ipc.localhost/";
export const INVOKE_KEY_HEADER = "Pelio-Invoke-Key";

/** How long either side of a large reply waits for the other: bytes whose
 * call went away (a reload) are dropped, and a call whose bytes never come fails. */
const SIDE_REPLY_WAIT_MS = 60_000;
const SIDE_REPLY_TYPE = /^application\/x-pelio-bytes; id=(\d+)$/;

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

/** Exactly the bytes a buffer or view covers (a view's offset and length included). */
function viewBytes(value: ArrayBuffer | ArrayBufferView): Uint8Array {
  return value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

/** Byte values inside the arguments travel as plain number arrays, never as
 * objects with one key per index (JSON.stringify's form of a typed array). */
function bytesAsNumbers(_key: string, value: unknown): unknown {
  return typeof value === "object" && value !== null && isBytes(value) ? Array.from(viewBytes(value)) : value;
}

/** The JSON text of command arguments. */
export function encodeArgs(args: unknown): string {
  return JSON.stringify(args ?? {}, bytesAsNumbers);
}

/** Arguments whose top-level byte values travel as bytes beside the JSON. */
export const ARGS_WITH_BYTES_TYPE = "application/x-pelio-args";

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * The body of a call and its type. Bytes go as a raw body; an argument object
 * with byte values at its top level (`{ data: bytes }`, where a command takes
 * bytes) goes as
 *
 *   u32 little-endian n | n bytes of JSON {"args": {...}, "bytes": [[key, length], ...]} | the bytes
 *
 * so that no byte becomes a JSON number on the way (a megabyte as numbers is
 * 3.7 MB of text); everything else goes as JSON.
 */
export function encodeRequest(args: unknown): { type: string; body: BodyInit } {
  if (isBytes(args)) return { type: "application/octet-stream", body: args as BodyInit };
  if (isPlainObject(args)) {
    const keys = Object.keys(args).filter((key) => isBytes(args[key]));
    if (keys.length > 0) {
      const views = keys.map((key) => viewBytes(args[key] as ArrayBuffer | ArrayBufferView));
      // The byte values keep their places in the object, as nulls.
      const rest = { ...args, ...Object.fromEntries(keys.map((key) => [key, null])) };
      const head = new TextEncoder().encode(encodeArgs({ args: rest, bytes: keys.map((key, i) => [key, views[i].byteLength]) }));
      const body = new Uint8Array(4 + head.byteLength + views.reduce((n, v) => n + v.byteLength, 0));
      new DataView(body.buffer).setUint32(0, head.byteLength, true);
      body.set(head, 4);
      let at = 4 + head.byteLength;
      for (const view of views) {
        body.set(view, at);
        at += view.byteLength;
      }
      return { type: ARGS_WITH_BYTES_TYPE, body };
    }
  }
  return { type: "application/json", body: encodeArgs(args) };
}

function decodeBase64(data: string): ArrayBuffer {
  const native = Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array };
  if (typeof native.fromBase64 === "function") return native.fromBase64(data).buffer as ArrayBuffer;
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

/**
 * A bridge over `fetchFn` at `base`. With `invokeKey` every call carries it
 * (the core answers only calls that do).
 */
export function createBridge(base: string, fetchFn: typeof fetch = (...a) => fetch(...a), invokeKey?: string): Bridge {
  const listeners = new Map<string, Map<number, EventHandler>>();
  const channels = new Map<number, (frame: ChannelFrame) => void>();
  // Large byte replies arrive beside their fetch reply, in either order: an
  // id maps to the bytes that came first or to the call that waits for them.
  const sideReplies = new Map<number, ArrayBuffer | ((buffer: ArrayBuffer) => void)>();
  const delivered: SideDeliveries = { shared: 0, base64: 0 };
  let nextId = 1;

  function sideReply(id: number): Promise<ArrayBuffer> {
    const ready = sideReplies.get(id);
    if (ready instanceof ArrayBuffer) {
      sideReplies.delete(id);
      return Promise.resolve(ready);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        sideReplies.delete(id);
        reject("The reply's bytes did not reach the page");
      }, SIDE_REPLY_WAIT_MS);
      sideReplies.set(id, (buffer) => {
        clearTimeout(timer);
        resolve(buffer);
      });
    });
  }

  return {
    base,
    async invoke(command, args = {}, options = {}) {
      const { type: bodyType, body } = encodeRequest(args);
      const headers: Record<string, string> = { ...(options.headers ?? {}), "Content-Type": bodyType };
      if (invokeKey !== undefined) headers[INVOKE_KEY_HEADER] = invokeKey;
      let res: Response;
      try {
        res = await fetchFn(base + encodeURIComponent(command), { method: "POST", headers, body });
      } catch (error) {
        // The web view says only "Load failed": name the call that got no answer.
        throw `the call ${command} got no answer from the program (${String((error as Error)?.message ?? error)})`;
      }
      const type = res.headers.get("Content-Type") ?? "";
      const side = SIDE_REPLY_TYPE.exec(type);
      const value = side
        ? await sideReply(Number(side[1]))
        : type.startsWith("application/json")
          ? await res.json()
          : await res.arrayBuffer();
      if (!res.ok) throw value;
      return value;
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const [id, handler] of [...set]) {
        try {
          handler({ event, id, payload });
        } catch (error) {
          console.error("event handler failed:", error);
        }
      }
    },
    registerChannel(onMessage) {
      const id = nextId++;
      channels.set(id, onMessage);
      return id;
    },
    channel(id, frame) {
      channels.get(id)?.(frame);
    },
    closeChannel(id) {
      channels.delete(id);
    },
    bytes(id, data) {
      const shared = data instanceof ArrayBuffer;
      const buffer = shared ? data : decodeBase64(data);
      delivered[shared ? "shared" : "base64"]++;
      const waiting = sideReplies.get(id);
      if (typeof waiting === "function") {
        sideReplies.delete(id);
        waiting(buffer);
      } else {
        sideReplies.set(id, buffer);
        setTimeout(() => sideReplies.get(id) === buffer && sideReplies.delete(id), SIDE_REPLY_WAIT_MS);
      }
    },
    sideDeliveries() {
      return { ...delivered };
    },
  };
}

/** Makes `b` the window's bridge for good: frozen, neither writable nor removable. */
export function defineBridge(b: Bridge): Bridge {
  Object.defineProperty(window, "__PELIO_IPC__", { value: Object.freeze(b), writable: false, configurable: false, enumerable: false });
  return b;
}

/**
 * The bridge in use; installs one at `base` when none was injected (a browser,
 * or a frame inside the program, whose calls carry no key and are refused).
 */
export function installBridge(base: string = location.protocol === "app:" ? PROGRAM_IPC_BASE : BROWSER_IPC_BASE): Bridge {
  return window.__PELIO_IPC__ ?? defineBridge(createBridge(base));
}

let current: Bridge | null = null;

/** For tests: use this bridge instead of the window's. */
export function setBridge(bridge: Bridge | null): void {
  current = bridge;
}

export function bridge(): Bridge {
  return current ?? installBridge();
}
