// The page side of the command bridge. In the program the core's init script
// has already installed window.__PELIO_IPC__ (it alone knows the invoke key);
// elsewhere (browser tests) installBridge() puts an equivalent in place that
// calls the configured base URL, where a fake core answers.
//
// Only ui/platform/ touches this object; everything else uses invoke, listen,
// emit and Channel.

export type EventMessage<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type ChannelFrame = { index: number; message: unknown };

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface Bridge {
  invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: EventHandler): number;
  unlisten(event: string, id: number): void;
  dispatch(event: string, payload: unknown): void;
  registerChannel(onMessage: (frame: ChannelFrame) => void): number;
  channel(id: number, frame: ChannelFrame): void;
  closeChannel(id: number): void;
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

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

/** A bridge over fetch at `base`, with the same wire format as the core's. */
export function createBridge(base: string, fetchFn: typeof fetch = (...a) => fetch(...a)): Bridge {
  const listeners = new Map<string, Map<number, EventHandler>>();
  const channels = new Map<number, (frame: ChannelFrame) => void>();
  let nextId = 1;

  return {
    base,
    async invoke(command, args = {}, options = {}) {
      const raw = isBytes(args);
      let res: Response;
      try {
        res = await fetchFn(base + encodeURIComponent(command), {
          method: "POST",
          headers: { ...(options.headers ?? {}), "Content-Type": raw ? "application/octet-stream" : "application/json" },
          body: raw ? (args as BodyInit) : JSON.stringify(args ?? {}),
        });
      } catch (error) {
        throw String((error as Error)?.message ?? error);
      }
      const type = res.headers.get("Content-Type") ?? "";
      const value = type.startsWith("application/json") ? await res.json() : await res.arrayBuffer();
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
  };
}

/**
 * The bridge in use; installs one at `base` when the core has not (a browser,
 * or a frame inside the program, whose calls carry no key and are refused).
 */
export function installBridge(base: string = location.protocol === "app:" ? PROGRAM_IPC_BASE : BROWSER_IPC_BASE): Bridge {
  if (!window.__PELIO_IPC__) {
    Object.defineProperty(window, "__PELIO_IPC__", { value: createBridge(base), configurable: false, writable: false });
  }
  return window.__PELIO_IPC__!;
}

let current: Bridge | null = null;

/** For tests: use this bridge instead of the window's. */
export function setBridge(bridge: Bridge | null): void {
  current = bridge;
}

export function bridge(): Bridge {
  return current ?? installBridge();
}
