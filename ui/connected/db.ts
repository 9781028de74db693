// The hosted realtime-database client as the interface uses it. This build
// keeps the records in memory (nobody is signed in); the connected-services
// work replaces the inside with the real client without touching callers.
//
//   const { user } = db.useAuth();
//   const { data } = db.useQuery(user ? { books: { cover: {} } } : null);
//   await db.transact([db.tx.books[id].update({ location }, { upsert: false })]);
import { useEffect, useState, useSyncExternalStore } from "react";

export interface AuthUser {
  id: string;
  email: string;
  refresh_token: string;
}
export interface AuthState {
  user: AuthUser | null;
  isLoading: boolean;
  error: { message: string } | null;
}

type Row = Record<string, unknown> & { id: string };
type Where = Record<string, unknown> & { and?: Where[] };
export type Query = Record<string, { $?: { where?: Where; limit?: number } } & Record<string, unknown>>;

export interface TxStep {
  entity: string;
  id: string;
  op: "update" | "delete";
  fields?: Record<string, unknown>;
  options?: { upsert?: boolean };
  links?: Record<string, string>;
}

const tables = new Map<string, Map<string, Row>>();
const listeners = new Set<() => void>();
let auth: AuthState = { user: null, isLoading: false, error: null };
let version = 0;

function changed(): void {
  version++;
  for (const l of [...listeners]) l();
}

function table(name: string): Map<string, Row> {
  let t = tables.get(name);
  if (!t) tables.set(name, (t = new Map()));
  return t;
}

function matches(row: Row, where: Where | undefined): boolean {
  if (!where) return true;
  return Object.entries(where).every(([key, value]) =>
    key === "and" ? (value as Where[]).every((w) => matches(row, w)) : row[key] === value,
  );
}

function runQuery(query: Query): Record<string, Row[]> {
  const result: Record<string, Row[]> = {};
  for (const [entity, spec] of Object.entries(query)) {
    const { $, ...links } = spec ?? {};
    let rows = [...table(entity).values()].filter((r) => matches(r, $?.where));
    if (typeof $?.limit === "number") rows = rows.slice(0, Math.max(0, $.limit));
    result[entity] = rows.map((row) => {
      const out: Row = { ...row };
      for (const link of Object.keys(links)) {
        const target = (row.links as Record<string, string> | undefined)?.[link];
        out[link] = target ? table(`$${link === "cover" ? "files" : link}`).get(target) ?? null : null;
      }
      return out;
    });
  }
  return result;
}

type Builder = Record<string, Record<string, { update(fields: Record<string, unknown>, options?: { upsert?: boolean }): TxStep; delete(): TxStep }>>;

const tx = new Proxy({} as Builder, {
  get: (_t, entity: string) =>
    new Proxy({}, {
      get: (_r, id: string) => ({
        update: (fields: Record<string, unknown>, options?: { upsert?: boolean }) => ({ entity, id, op: "update", fields, options }) as TxStep,
        delete: () => ({ entity, id, op: "delete" }) as TxStep,
      }),
    }),
});

export const db = {
  useAuth(): AuthState {
    return useSyncExternalStore(
      (l) => (listeners.add(l), () => listeners.delete(l)),
      () => auth,
    );
  },
  useQuery(query: Query | null): { data: Record<string, Row[]> | undefined; isLoading: boolean; error: { message: string } | null } {
    const v = useSyncExternalStore(
      (l) => (listeners.add(l), () => listeners.delete(l)),
      () => version,
    );
    const [data, setData] = useState<Record<string, Row[]> | undefined>(undefined);
    const key = JSON.stringify(query);
    useEffect(() => {
      setData(query ? runQuery(query) : undefined);
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [key, v]);
    return { data, isLoading: query !== null && data === undefined, error: null };
  },
  async queryOnce(query: Query): Promise<{ data: Record<string, Row[]> }> {
    return { data: runQuery(query) };
  },
  async transact(steps: TxStep | TxStep[]): Promise<void> {
    for (const step of Array.isArray(steps) ? steps : [steps]) {
      const t = table(step.entity);
      if (step.op === "delete") t.delete(step.id);
      else if (t.has(step.id)) t.set(step.id, { ...t.get(step.id)!, ...step.fields, id: step.id });
      else if (step.options?.upsert !== false) t.set(step.id, { ...step.fields, id: step.id });
    }
    changed();
  },
  tx,
  storage: {
    async delete(path: string): Promise<void> {
      for (const [id, file] of table("$files")) if (file.path === path) table("$files").delete(id);
      changed();
    },
  },
  auth: {
    signOut(): void {
      auth = { user: null, isLoading: false, error: null };
      changed();
    },
  },
  id(): string {
    return crypto.randomUUID();
  },
};

/** For tests of callers: sign a user in to the in-memory client. */
export function setInMemoryUser(user: AuthUser | null): void {
  auth = { user, isLoading: false, error: null };
  changed();
}
