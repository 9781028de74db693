// Checks that the web view's IndexedDB answers, and describes databases and
// IndexedDB error events for diagnostics. Nothing here rejects: every
// failure becomes the result text.
export const PROBE_DB = "pelio-storage-check";
export const PROBE_STORE = "probe";
export const STORAGE_PROBE_TIMEOUT_MS = 5_000;
export const INSPECTION_TIMEOUT_MS = 3_000;

export type Settled<T> = { status: "ok"; value: T } | { status: "error"; error: unknown } | { status: "timeout" };

export function settleWithin<T>(promise: Promise<T>, ms: number): Promise<Settled<T>> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ status: "timeout" }), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve({ status: "ok", value });
      },
      (error) => {
        clearTimeout(timer);
        resolve({ status: "error", error });
      },
    );
  });
}

/** "Name: message" of any value. */
export function errorText(value: unknown): string {
  const v = value as { name?: unknown; message?: unknown } | null | undefined;
  const name = v && typeof v === "object" && typeof v.name === "string" && v.name ? v.name : "Error";
  const message = v && typeof v === "object" && v.message !== undefined ? String(v.message) : String(value);
  return `${name}: ${message}`;
}

export function checkWebviewStorage(
  factory: IDBFactory | undefined = globalThis.indexedDB,
  timeoutMs = STORAGE_PROBE_TIMEOUT_MS,
): Promise<Error | null> {
  return new Promise((resolve) => {
    let done = false;
    let db: IDBDatabase | null = null;
    const finish = (result: Error | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve(result);
    };
    const fail = (op: "open" | "write", error: unknown) => finish(new Error(`IndexedDB ${op} failed: ${errorText(error)}`));
    const closeDb = () => {
      try {
        db?.close();
      } catch {
        // already closed
      }
    };
    const timer = setTimeout(() => finish(new Error(`IndexedDB did not answer within ${Math.round(timeoutMs)}ms`)), timeoutMs);
    try {
      if (!factory) throw new Error("indexedDB is not available");
      const request = factory.open(PROBE_DB, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(PROBE_STORE)) request.result.createObjectStore(PROBE_STORE);
      };
      request.onerror = () => fail("open", request.error);
      request.onsuccess = () => {
        db = request.result;
        try {
          const tx = db.transaction(PROBE_STORE, "readwrite");
          tx.objectStore(PROBE_STORE).put(Date.now(), "lastCheck");
          tx.oncomplete = () => {
            closeDb();
            finish(null);
          };
          tx.onerror = () => {
            closeDb();
            fail("write", tx.error);
          };
          tx.onabort = () => {
            closeDb();
            fail("write", tx.error);
          };
        } catch (error) {
          closeDb();
          fail("write", error);
        }
      };
    } catch (error) {
      fail("open", error);
    }
  });
}

function inspectOne(name: string, factory: IDBFactory, timeoutMs: number): Promise<string> {
  return new Promise((resolve) => {
    let done = false;
    let opened = false;
    let db: IDBDatabase | null = null;
    const finish = (text: string) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try {
        db?.close();
      } catch {
        // already closed
      }
      resolve(text);
    };
    const timer = setTimeout(() => finish(opened ? "opened, read timed out" : "open timed out"), timeoutMs);
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(name);
    } catch (error) {
      finish(`open threw ${errorText(error)}`);
      return;
    }
    let missing = false;
    request.onupgradeneeded = () => {
      // The database does not exist: abort so that opening creates nothing.
      missing = true;
      request.transaction?.abort();
    };
    request.onblocked = () => finish("open blocked");
    request.onerror = () => finish(missing ? "not found" : `open failed ${errorText(request.error)}`);
    request.onsuccess = () => {
      opened = true;
      db = request.result;
      db.onversionchange = () => finish("closed for a version change");
      const stores = Array.from(db.objectStoreNames);
      if (stores.length === 0) return finish("opened, no stores");
      try {
        const count = db.transaction(stores[0], "readonly").objectStore(stores[0]).count();
        count.onsuccess = () => finish(`opened v${db!.version} [${stores.join(",")}], ${stores[0]} has ${count.result}`);
        count.onerror = () => finish(`opened, read failed ${errorText(count.error)}`);
      } catch (error) {
        finish(`opened, read threw ${errorText(error)}`);
      }
    };
  });
}

export async function inspectIndexedDb(
  names: string[],
  factory: IDBFactory | undefined = globalThis.indexedDB,
  timeoutMs = INSPECTION_TIMEOUT_MS,
): Promise<string> {
  const results = await Promise.all(
    names.map(async (name) => `${name}: ${factory ? await inspectOne(name, factory, timeoutMs) : "open threw Error: indexedDB is not available"}`),
  );
  return results.join("; ");
}

export function describeIndexedDbEvent(value: unknown): string | null {
  if (!value || typeof value !== "object") return null;
  const target = (value as { target?: unknown }).target;
  if (!target || typeof target !== "object") return null;
  const typeName = (target as object).constructor?.name ?? "";
  if (!typeName.startsWith("IDB") || !("error" in (target as object))) return null;
  const eventType = String((value as { type?: unknown }).type ?? "");
  let detail: string;
  try {
    const error = (target as { error?: unknown }).error;
    detail = error ? errorText(error) : "no error details";
  } catch (thrown) {
    detail = errorText(thrown);
  }
  return `${typeName} ${eventType}: ${detail}`;
}
