// The interface's one client of the hosted realtime database. Callers use
// these operations only; behind them is the real client library, or, in test
// builds only, an in-memory double of the service. The back-end is loaded as
// its own script after the first frame so the page's start does not wait
// for it; until it is there, sign-in state and live queries report loading.
// A load that fails is not kept: the sign-in state and live queries then
// report DATABASE_UNAVAILABLE, every call rejects with it, and the next use
// loads again.
//
//   const { user } = db.useAuth();
//   const { data } = db.useQuery(user ? { books: { cover: {} } } : null);
//   await db.transact([db.tx.books[id].update({ location }, { upsert: false })]);
import { useMemo, useSyncExternalStore } from "react";
import type { InstantReactWebDatabase } from "@instantdb/react";
import type { AuthUser, DbBackend, Query, QueryData, Row, SignInReply, TransactStatus, TxStep } from "./database/backend";
import type { AppSchema } from "./database/schema";
import { lookup, tx, type Step } from "./database/steps";
import { reportError, uiSettings } from "../common";

export type { AuthUser, Query, QueryData, Row, SignInReply, TransactStatus, TxStep };

export interface AuthState {
  user: AuthUser | null;
  isLoading: boolean;
  error: { message: string } | null;
}

export interface QueryState {
  data: QueryData | undefined;
  isLoading: boolean;
  error: { message: string } | null;
}

// The test doubles' build flag, replaced at build time: true only in test
// builds of the page (and in unit tests), so a release build holds no trace of
// the double in connected/testing/.
declare const __PELIO_TEST_DOUBLES__: boolean;

function afterFirstFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function" && typeof document !== "undefined" && !document.hidden) {
    requestAnimationFrame(() => setTimeout(run, 0));
  } else {
    setTimeout(run, 0);
  }
}

function loadBackend(): Promise<DbBackend> {
  return new Promise<DbBackend>((resolve, reject) => {
    afterFirstFrame(() => {
      const load: Promise<DbBackend> = typeof __PELIO_TEST_DOUBLES__ !== "undefined" && __PELIO_TEST_DOUBLES__
        ? import("./testing/database/pageDouble").then((m) => m.pageBackend())
        : import("./database/realClient").then((m) => m.createRealBackend());
      load.then(resolve, (error) => {
        console.error("The database client failed to load:", error);
        reject(error);
      });
    });
  });
}

const LOADING_AUTH: AuthState = { user: null, isLoading: true, error: null };
const LOADING_QUERY: QueryState = { data: undefined, isLoading: true, error: null };

export const DATABASE_UNAVAILABLE = "Sign-in and your cloud library couldn't be started. Try again in a moment.";

/** A call made while the client's back-end could not be loaded; `cause` is the load's failure. */
export class DatabaseUnavailableError extends Error {
  constructor(readonly cause: unknown) {
    super(DATABASE_UNAVAILABLE);
    this.name = "DatabaseUnavailableError";
  }
}

/** The client's operations over a back-end that `load` gives, loaded on first use. */
export function createDb(load: () => Promise<DbBackend>, onLoadFailed: (error: unknown) => void = () => {}) {
  let loading: Promise<DbBackend> | null = null;
  // Live queries that met a failed load, subscribed when a later use loads the back-end.
  const waiting = new Set<(b: DbBackend) => void>();
  const backend = (): Promise<DbBackend> =>
    (loading ??= load().then(
      (b) => {
        watchAuth(b);
        for (const resume of [...waiting]) resume(b);
        waiting.clear();
        return b;
      },
      (error: unknown) => {
        loading = null;
        onLoadFailed(error);
        authUnavailable();
        throw new DatabaseUnavailableError(error);
      },
    ));

  let authState = LOADING_AUTH;
  const authListeners = new Set<() => void>();
  let authWatched = false;
  const authChanged = (state: AuthState) => {
    authState = state;
    for (const l of [...authListeners]) l();
  };
  // Once a back-end is there the sign-in state follows it, whichever use loaded it.
  const watchAuth = (b: DbBackend) => {
    if (authWatched) return;
    authWatched = true;
    b.subscribeAuth((auth) => authChanged({ user: auth.user ?? null, isLoading: false, error: auth.error ?? null }));
  };
  const authUnavailable = () => {
    if (!authWatched) authChanged({ user: null, isLoading: false, error: { message: DATABASE_UNAVAILABLE } });
  };
  const subscribeAuthState = (listener: () => void): (() => void) => {
    authListeners.add(listener);
    if (!authWatched) backend().catch(() => {});
    return () => authListeners.delete(listener);
  };

  const queryStore = (query: Query | null) => {
    let state = LOADING_QUERY;
    return {
      get: () => state,
      subscribe(listener: () => void): () => void {
        // No query: nothing is asked and the result stays loading.
        if (!query) return () => {};
        let closed = false;
        let unsubscribe: (() => void) | null = null;
        const failed = (error: unknown) => {
          state = { data: undefined, isLoading: false, error: { message: error instanceof Error ? error.message : String(error) } };
          listener();
        };
        const start = (b: DbBackend) => {
          if (closed) return;
          try {
            unsubscribe = b.subscribeQuery(query, (result) => {
              state = result ? { data: result.data, isLoading: false, error: result.error ?? null } : LOADING_QUERY;
              listener();
            });
          } catch (error) {
            failed(error);
          }
        };
        backend().then(start, (error: unknown) => {
          if (closed) return;
          failed(error);
          waiting.add(start);
        });
        return () => {
          closed = true;
          waiting.delete(start);
          unsubscribe?.();
        };
      },
    };
  };

  return {
    /** The sign-in state; follows every sign-in and sign-out. */
    useAuth(): AuthState {
      return useSyncExternalStore(subscribeAuthState, () => authState);
    },
    /** A live query; with null nothing is asked and the result stays loading. */
    useQuery(query: Query | null): QueryState {
      const key = query ? JSON.stringify(query) : "";
      // eslint-disable-next-line react-hooks/exhaustive-deps
      const store = useMemo(() => queryStore(query), [key]);
      return useSyncExternalStore(store.subscribe, store.get);
    },
    async getAuth(): Promise<AuthUser | null> {
      return (await backend()).getAuth();
    },
    async queryOnce(query: Query): Promise<{ data: QueryData }> {
      return (await backend()).queryOnce(query);
    },
    /** Resolves "synced" once the service took the change, "enqueued" at once while it cannot be reached. */
    async transact(steps: TxStep | TxStep[]): Promise<{ status: TransactStatus }> {
      const list = (Array.isArray(steps) ? steps : [steps]) as unknown as Step[];
      return (await backend()).transact(list);
    },
    tx: tx as unknown as InstantReactWebDatabase<AppSchema>["tx"],
    /** A fresh random (version 4) UUID for a new record. */
    id: (): string => crypto.randomUUID(),
    /** Addresses the record whose unique `attribute` holds `value` (in `db.tx` and as a link target). */
    lookup: lookup as (attribute: string, value: unknown) => string,
    auth: {
      async sendMagicCode(params: { email: string }): Promise<unknown> {
        return (await backend()).auth.sendMagicCode(params);
      },
      async signInWithMagicCode(params: { email: string; code: string }): Promise<SignInReply> {
        return (await backend()).auth.signInWithMagicCode(params);
      },
      /** The service's authorization address for an OAuth client, with its query string. */
      async createAuthorizationURL(params: { clientName: string; redirectURL: string }): Promise<string> {
        return (await backend()).auth.createAuthorizationURL(params);
      },
      async exchangeOAuthCode(params: { code: string; codeVerifier?: string }): Promise<SignInReply> {
        return (await backend()).auth.exchangeOAuthCode(params);
      },
      async signOut(): Promise<void> {
        return (await backend()).auth.signOut();
      },
    },
    storage: {
      async uploadFile(path: string, file: Blob, opts?: { contentType?: string }): Promise<{ data: { id: string } }> {
        return (await backend()).storage.uploadFile(path, file, opts);
      },
      async delete(path: string): Promise<unknown> {
        return (await backend()).storage.delete(path);
      },
    },
  };
}

export type Db = ReturnType<typeof createDb>;

/** The page's one client. */
export const db: Db = createDb(loadBackend, reportError);

/** The client's browser databases, current format first (for sign-in diagnostics). */
export function instantDatabaseNames(appId: string = uiSettings().dbAppId): [string, string] {
  return [`instant_${appId}_6`, `instant_${appId}_5`];
}
