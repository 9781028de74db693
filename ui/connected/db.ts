// The interface's one client of the hosted realtime database. Callers use
// these operations only; behind them is the real client library, or, in test
// builds only, an in-memory double of the service. The back-end is loaded as
// its own script after the first frame so the page's start does not wait
// for it; until it is there, sign-in state and live queries report loading.
//
//   const { user } = db.useAuth();
//   const { data } = db.useQuery(user ? { books: { cover: {} } } : null);
//   await db.transact([db.tx.books[id].update({ location }, { upsert: false })]);
import { useMemo, useSyncExternalStore } from "react";
import type { InstantReactWebDatabase } from "@instantdb/react";
import type { AuthUser, DbBackend, Query, QueryData, Row, SignInReply, TransactStatus, TxStep } from "./database/backend";
import type { AppSchema } from "./database/schema";
import { lookup, tx, type Step } from "./database/steps";
import { uiSettings } from "../common";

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

// Replaced at build time: true only in test builds of the page, so a release
// build holds no trace of the double.
declare const __PELIO_DB_DOUBLE__: boolean;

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
      const load: Promise<DbBackend> = typeof __PELIO_DB_DOUBLE__ !== "undefined" && __PELIO_DB_DOUBLE__
        ? import("./database/double/pageDouble").then((m) => m.pageBackend())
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

/** The client's operations over a back-end that `load` gives, loaded on first use. */
export function createDb(load: () => Promise<DbBackend>) {
  let loading: Promise<DbBackend> | null = null;
  const backend = () => (loading ??= load());

  let authState = LOADING_AUTH;
  const authListeners = new Set<() => void>();
  let authWatched = false;
  const subscribeAuthState = (listener: () => void): (() => void) => {
    authListeners.add(listener);
    if (!authWatched) {
      authWatched = true;
      void backend().then((b) =>
        b.subscribeAuth((auth) => {
          authState = { user: auth.user ?? null, isLoading: false, error: auth.error ?? null };
          for (const l of [...authListeners]) l();
        }),
      );
    }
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
        void backend().then((b) => {
          if (closed) return;
          try {
            unsubscribe = b.subscribeQuery(query, (result) => {
              state = result ? { data: result.data, isLoading: false, error: result.error ?? null } : LOADING_QUERY;
              listener();
            });
          } catch (error) {
            state = { data: undefined, isLoading: false, error: { message: error instanceof Error ? error.message : String(error) } };
            listener();
          }
        });
        return () => {
          closed = true;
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
export const db: Db = createDb(loadBackend);

/** The client's browser databases, current format first (for sign-in diagnostics). */
export function instantDatabaseNames(appId: string = uiSettings().dbAppId): [string, string] {
  return [`instant_${appId}_6`, `instant_${appId}_5`];
}
