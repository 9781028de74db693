// The page side of the "store" plug-in: key-value files in the application
// data folder. The same file always reaches the same store in the core, so
// two modules that load "settings.json" share it; with auto-save (the
// default) every change is written at once.
//
//   const store = await Store.load("settings.json");
//   await store.set("sidebarWidth", 320);
//   const width = await store.get<number>("sidebarWidth");
import { invokePlugin } from "./core";

export interface StoreOptions {
  defaults?: Record<string, unknown>;
  autoSave?: boolean;
}

const store = <T>(command: string, args: unknown) => invokePlugin<T>("store", command, args);

export class Store {
  private constructor(readonly path: string, private readonly rid: number) {}

  static async load(path: string, options?: StoreOptions): Promise<Store> {
    return new Store(path, await store<number>("load", options ? { path, options } : { path }));
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, found] = await store<[T, boolean]>("get", { rid: this.rid, key });
    return found ? value : undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    await store("set", { rid: this.rid, key, value });
  }
  has(key: string): Promise<boolean> {
    return store<boolean>("has", { rid: this.rid, key });
  }
  delete(key: string): Promise<boolean> {
    return store<boolean>("delete", { rid: this.rid, key });
  }
  keys(): Promise<string[]> {
    return store<string[]>("keys", { rid: this.rid });
  }
  entries<T = unknown>(): Promise<[string, T][]> {
    return store<[string, T][]>("entries", { rid: this.rid });
  }
  async clear(): Promise<void> {
    await store("clear", { rid: this.rid });
  }
  async reload(): Promise<void> {
    await store("reload", { rid: this.rid });
  }
  async save(): Promise<void> {
    await store("save", { rid: this.rid });
  }
}

const loaded = new Map<string, Promise<Store>>();

/** One shared handle per file for the page's lifetime. */
export function loadStore(path: string): Promise<Store> {
  let handle = loaded.get(path);
  if (!handle) {
    handle = Store.load(path);
    handle.catch(() => loaded.delete(path));
    loaded.set(path, handle);
  }
  return handle;
}
