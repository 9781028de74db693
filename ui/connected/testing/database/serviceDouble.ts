// An in-memory double of the hosted database service and its client, for
// tests only: test builds of the page select it instead of the real client,
// and unit tests make their own. It keeps what the interface relies on of
// the real one and nothing more: the schema and rule checks, live queries,
// unique values and look-ups, writes that are "synced" when the service
// takes them and "enqueued" (then replayed) while it cannot be reached,
// refusals that roll the local change back, sign-in by e-mailed code and by
// an OAuth code exchange with PKCE, and file storage whose bytes a loopback
// file host keeps.
import type { AuthResult, AuthUser, DbBackend, Query, QueryData, QueryResult, Row, SignInReply } from "../../database/backend";
import { isStep, parseLookup, tx, type Step, type StepOp } from "../../database/steps";
import { schema as appSchema } from "../../database/schema";
import { rules as appRules, type RuleAction } from "../../database/permissions";
import { ruleAllows } from "./ruleExpressions";

/** "open": the session with the service is up; "unreachable": the device is online but the service does not answer; "offline": the device knows it is offline. */
export type Connection = "open" | "unreachable" | "offline";

export type DoubleOperation = "transact" | "sendMagicCode" | "signInWithMagicCode" | "exchangeOAuthCode" | "uploadFile" | "deleteFile";

/** A refusal of the service: `{ type, message }`, or null for a request that gets no reply at all. */
export type RefusalBody = { type: string; message: string } | null;

/** Keeps the bytes of stored files where a plain HTTP GET of the returned address finds them. */
export interface FileHost {
  put(path: string, file: Blob, contentType: string): Promise<string>;
  remove(path: string): Promise<void>;
}

export interface DoubleOptions {
  appId: string;
  apiUri: string;
  /** Where the file bytes go; by default the stand-in web server at `apiUri`. */
  fileHost?: FileHost;
  /** Keeps the service's records, the signed-in user and unsent changes across page loads. */
  storage?: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  storageKey?: string;
  connection?: Connection;
  /** The OAuth clients registered on the service. */
  oauthClients?: string[];
}

export const QUERY_ONCE_TIMEOUT_MS = 30_000;
export const OFFLINE_QUERY_ONCE = "We can't run `queryOnce`, because the device is offline.";

type Attr = { valueType: string; required: boolean; config: { unique: boolean; indexed: boolean } };
type EntityDef = { attrs: Record<string, Attr>; links: Record<string, { entityName: string; cardinality: "one" | "many" }> };
type LinkDef = { forward: { on: string; label: string; has: string; onDelete?: string }; reverse: { on: string; label: string; has: string; onDelete?: string } };
type Schema = { entities: Record<string, EntityDef>; links: Record<string, LinkDef> };
type Rules = Record<string, { allow: Partial<Record<RuleAction | "$default", string>>; bind?: string[] }>;

/** One side of a link as seen from an entity. */
interface LinkSide {
  link: string;
  forward: boolean;
  other: string;
  many: boolean;
  otherMany: boolean;
}

type Op = StepOp;

interface Stored {
  records: Record<string, Record<string, Row>>;
  /** Link name to [forward id, reverse id] pairs. */
  links: Record<string, [string, string][]>;
  created: Record<string, number>;
  seq: number;
}

interface Persisted {
  service: Stored;
  users: Record<string, { email: string; token: string }>;
  signedIn: AuthUser | null;
  pending: { ops: Op[] }[];
}

export interface DoubleControl {
  connection(): Connection;
  setConnection(state: Connection): void;
  /** The last code the service e-mailed to `email`, or null. */
  magicCode(email: string): string | null;
  /** Signs a user in as a finished e-mailed-code sign-in would. */
  signIn(email: string): Promise<AuthUser>;
  /**
   * Plays the browser's part of an OAuth sign-in: takes the authorization
   * address the program opened (with its code challenge) and the user who
   * signs in, and answers the redirect address carrying the code.
   */
  authorize(authorizationUrl: string, email: string, code?: string): string;
  /** The OAuth code exchanges the client asked for, in order, with the verifier each carried. */
  exchanges(): { code: string; codeVerifier: string | null }[];
  /** Writes as the service itself (no rules): attributes with an optional `id`, and links by label. */
  put(entity: string, attrs: Record<string, unknown>, links?: Record<string, string | string[]>): string;
  /** Reads as the service itself (no rules). */
  query(query: Query): QueryData;
  remove(entity: string, id: string): void;
  files(): { id: string; path: string; url: string }[];
  users(): AuthUser[];
  /** The next call of `operation` is refused with `body` (null: it gets no reply). */
  refuseNext(operation: DoubleOperation, body: RefusalBody): void;
  /** Calls of `operation` get no answer until released. */
  hold(operation: DoubleOperation, held: boolean): void;
  /** How many changes wait to be sent. */
  pendingCount(): number;
  /** Where uploaded bytes go from now on: a file host, or the origin of a stand-in web service. */
  setFileHost(host: FileHost | string): void;
  reset(): void;
}

export interface ServiceDouble {
  backend: DbBackend;
  control: DoubleControl;
}

function apiError(status: number, body: { type: string; message: string }): Error {
  return Object.assign(new Error(body.message), { name: "InstantAPIError", status, body, hint: undefined });
}

function noReply(): Error {
  return new TypeError("Failed to fetch");
}

function validationError(message: string): Error {
  return Object.assign(new Error(message), { name: "TransactionValidationError" });
}

// The forms of id the client library accepts.
const UUID = /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$/i;
const isUuid = (value: string) => UUID.test(value);
const uuidv4 = () => crypto.randomUUID();

const VALUE_CHECKS: Record<string, (v: unknown) => boolean> = {
  string: (v) => typeof v === "string",
  number: (v) => typeof v === "number" && !Number.isNaN(v),
  boolean: (v) => typeof v === "boolean",
  date: (v) => v instanceof Date || typeof v === "string" || typeof v === "number",
  json: () => true,
};

function clone<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

function base64Url(bytes: ArrayBuffer): string {
  let text = "";
  for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function s256(verifier: string): Promise<string> {
  return base64Url(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
}

function emptyStore(): Stored {
  return { records: {}, links: {}, created: {}, seq: 0 };
}

/** Keeps file bytes on the loopback stand-in web server under /double-files/. */
export function standInFileHost(apiUri: string): FileHost {
  const address = (path: string) => `${apiUri.replace(/\/+$/, "")}/double-files/${path.split("/").map(encodeURIComponent).join("/")}`;
  return {
    async put(path, file, contentType) {
      const res = await fetch(address(path), { method: "PUT", body: file, headers: { "content-type": contentType } });
      if (!res.ok) throw apiError(res.status, { type: "storage-failed", message: `The file host answered ${res.status}` });
      return address(path);
    },
    async remove(path) {
      await fetch(address(path), { method: "DELETE" });
    },
  };
}

export function createServiceDouble(options: DoubleOptions): ServiceDouble {
  const schema = appSchema as unknown as Schema;
  const rules = appRules as unknown as Rules;
  let fileHost = options.fileHost ?? standInFileHost(options.apiUri);
  const oauthClients = options.oauthClients ?? ["google-web"];
  const storageKey = options.storageKey ?? `pelio.test.serviceDouble.${options.appId}`;

  // Labels of every entity: link name, direction and cardinalities.
  const sides: Record<string, Record<string, LinkSide>> = {};
  for (const [link, def] of Object.entries(schema.links)) {
    (sides[def.forward.on] ??= {})[def.forward.label] = {
      link, forward: true, other: def.reverse.on, many: def.forward.has === "many", otherMany: def.reverse.has === "many",
    };
    (sides[def.reverse.on] ??= {})[def.reverse.label] = {
      link, forward: false, other: def.forward.on, many: def.reverse.has === "many", otherMany: def.forward.has === "many",
    };
  }

  let connection: Connection = options.connection ?? "open";
  let service = emptyStore();
  let users: Persisted["users"] = {};
  let signedIn: AuthUser | null = null;
  // Changes applied locally and not yet taken by the service, in order.
  let pending: { ops: Op[]; settle?: (error?: Error) => void }[] = [];
  // What the client last saw of the service while the session was open.
  let cache: Stored | null = null;
  const answered = new Set<string>();
  const codes = new Map<string, string>();
  const oauthCodes = new Map<string, { email: string; challenge: string | null }>();
  const exchanges: { code: string; codeVerifier: string | null }[] = [];
  const refusals = new Map<DoubleOperation, RefusalBody[]>();
  const held = new Set<DoubleOperation>();
  const heldCalls: { operation: DoubleOperation; run: () => void }[] = [];
  const authListeners = new Set<(auth: AuthResult) => void>();
  const queries = new Set<{ query: Query; key: string; cb: (r: QueryResult) => void; last?: string }>();
  const onceWaiters = new Set<() => void>();

  function restore(): void {
    const text = options.storage?.getItem(storageKey);
    if (!text) return;
    try {
      const saved = JSON.parse(text) as Persisted;
      service = saved.service;
      users = saved.users;
      signedIn = saved.signedIn;
      pending = saved.pending.map((p) => ({ ops: p.ops }));
    } catch {
      options.storage?.removeItem(storageKey);
    }
  }

  function persist(): void {
    if (!options.storage) return;
    const saved: Persisted = { service, users, signedIn, pending: pending.map((p) => ({ ops: p.ops })) };
    options.storage.setItem(storageKey, JSON.stringify(saved));
  }

  // ---- records and links ------------------------------------------------

  function entityDef(name: string): EntityDef {
    const def = schema.entities[name];
    if (!def) throw validationError(`Entity '${name}' does not exist in schema. Available entities: ${Object.keys(schema.entities).join(", ")}`);
    return def;
  }

  function table(store: Stored, entity: string): Record<string, Row> {
    return (store.records[entity] ??= {});
  }

  function linkedIds(store: Stored, entity: string, id: string, label: string): string[] {
    const side = sides[entity]?.[label];
    if (!side) return [];
    return (store.links[side.link] ?? []).filter(([f, r]) => (side.forward ? f : r) === id).map(([f, r]) => (side.forward ? r : f));
  }

  function findByUnique(store: Stored, entity: string, attr: string, value: unknown): Row | undefined {
    return Object.values(table(store, entity)).find((r) => r[attr] === value);
  }

  function removeRecord(store: Stored, entity: string, id: string): void {
    if (!table(store, entity)[id]) return;
    delete table(store, entity)[id];
    delete store.created[id];
    for (const [link, def] of Object.entries(schema.links)) {
      const pairs = store.links[link] ?? [];
      // Records whose link to this one says they go with it.
      const cascaded =
        def.forward.onDelete === "cascade" && def.reverse.on === entity
          ? pairs.filter(([, r]) => r === id).map(([f]) => f)
          : def.reverse.onDelete === "cascade" && def.forward.on === entity
            ? pairs.filter(([f]) => f === id).map(([, r]) => r)
            : [];
      store.links[link] = pairs.filter(([f, r]) => !((def.forward.on === entity && f === id) || (def.reverse.on === entity && r === id)));
      const target = def.forward.onDelete === "cascade" && def.reverse.on === entity ? def.forward.on : def.reverse.on;
      for (const other of cascaded) removeRecord(store, target, other);
    }
  }

  function addLink(store: Stored, entity: string, id: string, label: string, target: string): void {
    const side = sides[entity][label];
    const [f, r] = side.forward ? [id, target] : [target, id];
    let pairs = store.links[side.link] ?? [];
    // A side of cardinality one holds one link: a new one replaces it.
    const fwdOne = side.forward ? !side.many : !side.otherMany;
    const revOne = side.forward ? !side.otherMany : !side.many;
    if (fwdOne) pairs = pairs.filter(([pf]) => pf !== f);
    if (revOne) pairs = pairs.filter(([, pr]) => pr !== r);
    pairs.push([f, r]);
    store.links[side.link] = pairs;
  }

  function removeLink(store: Stored, entity: string, id: string, label: string, target: string): void {
    const side = sides[entity][label];
    const [f, r] = side.forward ? [id, target] : [target, id];
    store.links[side.link] = (store.links[side.link] ?? []).filter(([pf, pr]) => !(pf === f && pr === r));
  }

  // ---- checks made before anything is applied ---------------------------

  function checkId(entity: string, ref: unknown): void {
    if (Array.isArray(ref)) {
      const attr = entityDef(entity).attrs[ref[0]];
      if (!attr?.config.unique) throw validationError(`${entity}.${ref[0]} is not a unique attribute.`);
      return;
    }
    if (typeof ref !== "string" || !isUuid(ref)) throw validationError(`Invalid id for entity '${entity}'. Expected a UUID, but received: ${String(ref)}`);
  }

  function checkTarget(value: unknown): boolean {
    return typeof value === "string" && (isUuid(value) || parseLookup(value) !== null);
  }

  function opsOf(steps: Step[]): Op[] {
    const ops: Op[] = [];
    for (const step of steps) {
      if (!isStep(step)) throw validationError(`Transaction chunk must be a step, but received: ${typeof step}`);
      for (const op of step.ops) {
        const [action, entity, ref, args] = op;
        const def = entityDef(entity);
        checkId(entity, ref);
        if (action === "update" || action === "create" || action === "merge") {
          if (typeof args !== "object" || args === null) throw validationError(`Arguments for data operation on entity '${entity}' must be an object`);
          for (const [attr, value] of Object.entries(args)) {
            const a = def.attrs[attr];
            if (a && value !== null && value !== undefined && !VALUE_CHECKS[a.valueType](value)) {
              throw validationError(`Invalid value for attribute '${attr}' in entity '${entity}'. Expected ${a.valueType}, but received: ${typeof value}`);
            }
          }
        } else if (action === "link" || action === "unlink") {
          for (const [label, target] of Object.entries((args ?? {}) as object)) {
            if (!sides[entity]?.[label]) throw validationError(`Link '${label}' does not exist on entity '${entity}'.`);
            for (const t of Array.isArray(target) ? target : [target]) {
              if (!checkTarget(t)) throw validationError(`Invalid UUID in link '${label}' for entity '${entity}'. Expected a UUID, but received: ${String(t)}`);
            }
          }
        } else if (action !== "delete") {
          throw validationError(`unsupported action ${action}`);
        }
        // Dates travel as ISO text.
        const sent = action === "update" || action === "create" || action === "merge"
          ? Object.fromEntries(Object.entries(args as object).filter(([, v]) => v !== undefined).map(([k, v]) => [k, v instanceof Date ? v.toISOString() : v]))
          : args;
        ops.push([action, entity, ref, sent === undefined ? undefined : clone(sent), op[4]]);
      }
    }
    return ops;
  }

  // ---- applying changes --------------------------------------------------

  function existingId(store: Stored, entity: string, ref: string | [string, unknown]): string | null {
    if (!Array.isArray(ref)) return table(store, entity)[ref] ? ref : null;
    return findByUnique(store, entity, ref[0], ref[1])?.id ?? null;
  }

  function resolveTarget(store: Stored, entity: string, label: string, target: string): string | null {
    const ref = parseLookup(target);
    if (!ref) return target;
    return findByUnique(store, sides[entity][label].other, ref[0], ref[1])?.id ?? null;
  }

  /**
   * Applies ops to `store`. With `asUser` set (the service checking a
   * client's change) the rules and unique values are enforced and a refusal
   * is thrown; the caller keeps the store it started from.
   */
  function apply(store: Stored, ops: Op[], asUser: AuthUser | null | undefined): void {
    const check = asUser !== undefined;
    const touched = new Map<string, { entity: string; before: Row | null }>();
    const touch = (entity: string, id: string) => {
      if (!touched.has(id)) touched.set(id, { entity, before: clone(table(store, entity)[id]) ?? null });
    };
    for (const [action, entity, ref, args, opts] of ops) {
      const def = entityDef(entity);
      const found = existingId(store, entity, ref);
      if (action === "delete") {
        if (!found) continue;
        if (check && !allowed(entity, "delete", table(store, entity)[found], null, asUser)) throw refusal("permission-denied", `Permission denied: not allowed to delete ${entity}`);
        removeRecord(store, entity, found);
        touched.delete(found);
        continue;
      }
      if (action === "update" && !found && opts?.upsert === false) continue;
      if (action === "create" && found) throw refusal("record-not-unique", `Record already exists: ${entity}`);
      if (check && entity === "$files") throw refusal("permission-denied", "Files are written through the storage operations");
      // A look-up that finds nothing makes the record holding the value.
      const id = found ?? (Array.isArray(ref) ? uuidv4() : ref);
      touch(entity, id);
      const rows = table(store, entity);
      if (!rows[id]) {
        rows[id] = Array.isArray(ref) ? { id, [ref[0]]: ref[1] } : { id };
        store.created[id] = ++store.seq;
      }
      if (action === "update" || action === "create" || action === "merge") {
        const row = rows[id];
        for (const [attr, value] of Object.entries(args as Record<string, unknown>)) {
          if (attr === "id") continue;
          if (check && !def.attrs[attr]) throw refusal("validation-failed", `Attribute '${attr}' is not in the schema of ${entity}`);
          if (value === null) delete row[attr];
          else row[attr] = value;
        }
      } else {
        for (const [label, target] of Object.entries(args as Record<string, string | string[]>)) {
          for (const t of Array.isArray(target) ? target : [target]) {
            const other = resolveTarget(store, entity, label, t);
            if (!other) continue;
            if (action === "link") addLink(store, entity, id, label, other);
            else removeLink(store, entity, id, label, other);
          }
        }
      }
    }
    if (!check) return;
    for (const [id, { entity, before }] of touched) {
      const after = table(store, entity)[id];
      if (!after) continue;
      const ok = before ? allowed(entity, "update", before, after, asUser) : allowed(entity, "create", after, after, asUser);
      if (!ok) throw refusal("permission-denied", `Permission denied: not allowed to ${before ? "update" : "create"} ${entity}`);
      // The schema's required attributes must be there once the change is applied.
      const missing = Object.entries(entityDef(entity).attrs).filter(([attr, a]) => a.required && (after[attr] === undefined || after[attr] === null));
      if (missing.length > 0) throw refusal("validation-failed", `Missing required attributes on ${entity}: ${missing.map(([attr]) => attr).join(", ")}`);
      for (const [attr, a] of Object.entries(entityDef(entity).attrs)) {
        if (!a.config.unique || after[attr] === undefined) continue;
        const twin = Object.values(table(store, entity)).find((r) => r.id !== id && r[attr] === after[attr]);
        if (twin) throw refusal("record-not-unique", `Record not unique: ${entity}.${attr}`);
      }
    }
  }

  function allowed(entity: string, action: RuleAction, data: Row, newData: Row | null, user: AuthUser | null): boolean {
    const block = rules[entity] ?? rules.$default;
    const rule = block.allow[action] ?? block.allow.$default ?? rules.$default.allow.$default;
    const binds: Record<string, string> = {};
    for (let i = 0; i + 1 < (block.bind ?? []).length; i += 2) binds[block.bind![i]] = block.bind![i + 1];
    const auth = user ? { id: user.id, email: user.email ?? null } : { id: null, email: null };
    return ruleAllows(rule, { auth, data, newData }, binds);
  }

  function refusal(type: string, message: string): Error {
    // A refused write arrives over the session: a message and a hint, no body.
    return Object.assign(new Error(message), { name: "InstantError", hint: { type } });
  }

  // ---- reading -----------------------------------------------------------

  /** The client's picture: what it last saw of the service, with its unsent changes on top. */
  function localView(): Stored {
    const view = clone(connection === "open" ? service : (cache ?? emptyStore()));
    for (const p of pending) {
      try {
        apply(view, p.ops, undefined);
      } catch {
        // An optimistic change that no longer applies is shown without.
      }
    }
    return view;
  }

  function visible(store: Stored, entity: string, user: AuthUser | null | undefined, id: string): Row | undefined {
    const row = table(store, entity)[id];
    if (!row) return undefined;
    return user === undefined || allowed(entity, "view", row, null, user) ? row : undefined;
  }

  function matches(row: Row, entity: string, where: Record<string, unknown> | undefined): boolean {
    if (!where) return true;
    return Object.entries(where).every(([key, test]) => {
      if (key === "and") return (test as Record<string, unknown>[]).every((w) => matches(row, entity, w));
      if (key === "or") return (test as Record<string, unknown>[]).some((w) => matches(row, entity, w));
      if (key !== "id" && !entityDef(entity).attrs[key]) throw validationError(`Attribute '${key}' does not exist on entity '${entity}'`);
      const value = row[key];
      if (test !== null && typeof test === "object" && !Array.isArray(test)) {
        const list = (test as { $in?: unknown[] }).$in;
        if (!Array.isArray(list)) throw validationError(`Unsupported where test on '${key}'`);
        return list.includes(value);
      }
      return value === test;
    });
  }

  function select(store: Stored, entity: string, ids: string[], spec: Record<string, any>, user: AuthUser | null | undefined): Row[] {
    const { $: opts = {}, ...nested } = spec ?? {};
    let rows = ids.map((id) => visible(store, entity, user, id)).filter((r): r is Row => Boolean(r)).filter((r) => matches(r, entity, opts.where));
    const order = opts.order as Record<string, string> | undefined;
    rows.sort((a, b) => (store.created[a.id] ?? 0) - (store.created[b.id] ?? 0));
    if (order) {
      const [attr, dir] = Object.entries(order)[0] ?? [];
      if (attr !== "serverCreatedAt") throw validationError(`Ordering by '${attr}' is not supported`);
      if (dir === "desc") rows.reverse();
    }
    if (typeof opts.limit === "number") rows = rows.slice(0, opts.limit);
    return rows.map((row) => {
      const out: Row = clone(row);
      for (const [label, sub] of Object.entries(nested)) {
        const side = sides[entity]?.[label];
        if (!side) throw validationError(`Link '${label}' does not exist on entity '${entity}'`);
        const linked = select(store, side.other, linkedIds(store, entity, row.id, label), sub as Record<string, any>, user);
        (out as Record<string, unknown>)[label] = side.many ? linked : linked[0];
      }
      return out;
    });
  }

  function runQuery(store: Stored, query: Query, user: AuthUser | null | undefined): QueryData {
    const data: QueryData = {};
    for (const [entity, spec] of Object.entries(query)) {
      entityDef(entity);
      data[entity] = select(store, entity, Object.keys(table(store, entity)), spec, user);
    }
    return data;
  }

  /** Checks names against the schema, as the client does before it sends a query. */
  function validateQuery(query: Query): void {
    if (!query || typeof query !== "object") throw validationError("A query is an object");
    const where = (entity: string, test: Record<string, unknown> | undefined) => {
      for (const [key, value] of Object.entries(test ?? {})) {
        if (key === "and" || key === "or") (value as Record<string, unknown>[]).forEach((w) => where(entity, w));
        else if (key !== "id" && !entityDef(entity).attrs[key]) throw validationError(`Attribute '${key}' does not exist on entity '${entity}'`);
      }
    };
    const walk = (entity: string, spec: Record<string, any>) => {
      const { $: opts = {}, ...nested } = spec ?? {};
      where(entity, opts.where);
      for (const [label, sub] of Object.entries(nested)) {
        const side = sides[entity]?.[label];
        if (!side) throw validationError(`Link '${label}' does not exist on entity '${entity}'`);
        walk(side.other, sub);
      }
    };
    for (const [entity, spec] of Object.entries(query)) {
      entityDef(entity);
      walk(entity, spec);
    }
  }

  // ---- notifying ---------------------------------------------------------

  let notifyScheduled = false;
  function changed(): void {
    persist();
    if (notifyScheduled) return;
    notifyScheduled = true;
    queueMicrotask(() => {
      notifyScheduled = false;
      const view = localView();
      for (const sub of queries) answer(sub, view);
    });
  }

  function answer(sub: { key: string; query: Query; cb: (r: QueryResult) => void; last?: string }, view: Stored): void {
    if (connection !== "open" && !answered.has(sub.key)) return;
    answered.add(sub.key);
    let result: QueryResult;
    try {
      result = { data: runQuery(view, sub.query, signedIn) };
    } catch (error) {
      result = { error: { message: (error as Error).message } };
    }
    const text = JSON.stringify(result);
    if (text === sub.last) return;
    sub.last = text;
    sub.cb(result);
  }

  function authChanged(): void {
    persist();
    answered.clear();
    for (const sub of queries) sub.last = undefined;
    const user = signedIn;
    queueMicrotask(() => {
      for (const l of [...authListeners]) l({ user });
    });
    changed();
  }

  // ---- the session -------------------------------------------------------

  /** Sends the unsent changes in order; a refused one is dropped (its local change rolls back). */
  function replay(): void {
    while (connection === "open" && pending.length > 0) {
      const next = pending[0];
      const draft = clone(service);
      try {
        apply(draft, next.ops, signedIn);
        service = draft;
        pending.shift();
        next.settle?.();
      } catch (error) {
        pending.shift();
        if (next.settle) next.settle(error as Error);
        else console.error("Mutation failed", { status: "error", message: (error as Error).message });
      }
    }
    changed();
  }

  function setConnection(state: Connection): void {
    if (state === connection) return;
    if (connection === "open") cache = clone(service);
    connection = state;
    if (state === "open") {
      cache = null;
      replay();
      for (const wake of [...onceWaiters]) wake();
    }
    changed();
  }

  /** Runs a request to the service: refused, held or unanswered as the switches say. */
  function request<T>(operation: DoubleOperation, run: () => T | Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const go = () => {
        const queued = refusals.get(operation);
        if (queued?.length) {
          const body = queued.shift()!;
          reject(body ? apiError(400, body) : noReply());
          return;
        }
        if (connection !== "open") {
          reject(noReply());
          return;
        }
        Promise.resolve().then(run).then(resolve, reject);
      };
      if (held.has(operation)) heldCalls.push({ operation, run: go });
      else queueMicrotask(go);
    });
  }

  function signInAs(email: string): SignInReply {
    let created = false;
    let row = findByUnique(service, "$users", "email", email);
    if (!row) {
      const id = uuidv4();
      row = { id, email };
      table(service, "$users")[id] = row;
      service.created[id] = ++service.seq;
      created = true;
    }
    const token = uuidv4();
    users[row.id] = { email, token };
    signedIn = { id: row.id, email, refresh_token: token };
    authChanged();
    return { user: { ...signedIn }, created };
  }

  const notFound = (what: string) => apiError(400, { type: "record-not-found", message: `Record not found: ${what}` });

  // ---- the client's operations --------------------------------------------

  const backend: DbBackend = {
    subscribeAuth(cb) {
      authListeners.add(cb);
      const user = signedIn;
      queueMicrotask(() => authListeners.has(cb) && cb({ user }));
      return () => authListeners.delete(cb);
    },
    async getAuth() {
      return signedIn ? { ...signedIn } : null;
    },
    subscribeQuery(query, cb) {
      validateQuery(query);
      const sub = { query, key: JSON.stringify(query), cb };
      queries.add(sub);
      queueMicrotask(() => queries.has(sub) && answer(sub, localView()));
      return () => queries.delete(sub);
    },
    queryOnce(query) {
      return new Promise((resolve, reject) => {
        validateQuery(query);
        if (connection === "offline") {
          reject(new Error(OFFLINE_QUERY_ONCE));
          return;
        }
        let timer: ReturnType<typeof setTimeout> | undefined;
        const run = () => {
          onceWaiters.delete(run);
          clearTimeout(timer);
          queueMicrotask(() => {
            try {
              resolve({ data: runQuery(localView(), query, signedIn) });
            } catch (error) {
              reject(error);
            }
          });
        };
        if (connection === "open") {
          run();
          return;
        }
        onceWaiters.add(run);
        timer = setTimeout(() => {
          onceWaiters.delete(run);
          reject(new Error("Query timed out"));
        }, QUERY_ONCE_TIMEOUT_MS);
      });
    },
    transact(steps) {
      let ops: Op[];
      try {
        ops = opsOf(steps);
      } catch (error) {
        return Promise.reject(error);
      }
      const entry: { ops: Op[]; settle?: (error?: Error) => void } = { ops };
      pending.push(entry);
      changed();
      if (connection !== "open") return Promise.resolve({ status: "enqueued" as const });
      return new Promise((resolve, reject) => {
        entry.settle = (error) => (error ? reject(error) : resolve({ status: "synced" }));
        const send = () => {
          const queued = refusals.get("transact");
          if (queued?.length) {
            const body = queued.shift();
            pending = pending.filter((p) => p !== entry);
            changed();
            reject(body ? refusal(body.type, body.message) : refusal("timeout", "transaction timed out"));
            return;
          }
          replay();
        };
        if (held.has("transact")) heldCalls.push({ operation: "transact", run: send });
        else queueMicrotask(send);
      });
    },
    auth: {
      sendMagicCode: ({ email }) =>
        request("sendMagicCode", () => {
          const code = String(100000 + Math.floor(Math.random() * 900000));
          codes.set(email.toLowerCase(), code);
          return { sent: true };
        }),
      signInWithMagicCode: ({ email, code }) =>
        request("signInWithMagicCode", () => {
          const key = email.toLowerCase();
          if (!code || codes.get(key) !== code) throw notFound("app-user-magic-code");
          codes.delete(key);
          return signInAs(key);
        }),
      createAuthorizationURL: ({ clientName, redirectURL }) =>
        `${options.apiUri}/runtime/oauth/start?app_id=${options.appId}&client_name=${clientName}&redirect_uri=${encodeURIComponent(redirectURL)}`,
      exchangeOAuthCode: ({ code, codeVerifier }) =>
        request("exchangeOAuthCode", async () => {
          exchanges.push({ code, codeVerifier: codeVerifier ?? null });
          const grant = oauthCodes.get(code);
          if (!grant) throw notFound("app-oauth-code");
          if (grant.challenge !== null && (!codeVerifier || (await s256(codeVerifier)) !== grant.challenge)) {
            throw apiError(400, { type: "param-malformed", message: "Invalid code_verifier" });
          }
          oauthCodes.delete(code);
          return signInAs(grant.email);
        }),
      async signOut() {
        const user = signedIn;
        signedIn = null;
        if (user && connection === "open") delete users[user.id];
        authChanged();
      },
    },
    storage: {
      uploadFile: (path, file, opts) =>
        request("uploadFile", async () => {
          const user = signedIn;
          if (!user) throw apiError(400, { type: "permission-denied", message: "You must be signed in to upload files" });
          if (!allowed("$files", "create", { id: "", path } as Row, null, user)) {
            throw apiError(400, { type: "permission-denied", message: `Permission denied: not allowed to upload ${path}` });
          }
          const url = await fileHost.put(path, file, opts?.contentType ?? (file.type || "application/octet-stream"));
          const existing = findByUnique(service, "$files", "path", path);
          const id = existing?.id ?? uuidv4();
          table(service, "$files")[id] = { id, path, url };
          if (!existing) service.created[id] = ++service.seq;
          changed();
          return { data: { id } };
        }),
      delete: (path) =>
        request("deleteFile", async () => {
          const user = signedIn;
          const existing = findByUnique(service, "$files", "path", path);
          if (!user || !allowed("$files", "delete", { id: "", path } as Row, null, user)) {
            throw apiError(400, { type: "permission-denied", message: `Permission denied: not allowed to delete ${path}` });
          }
          await fileHost.remove(path);
          if (existing) removeRecord(service, "$files", existing.id);
          changed();
          return { data: null };
        }),
    },
  };

  // ---- what tests drive ----------------------------------------------------

  const control: DoubleControl = {
    connection: () => connection,
    setConnection,
    magicCode: (email) => codes.get(email.toLowerCase()) ?? null,
    async signIn(email) {
      return signInAs(email.toLowerCase()).user;
    },
    authorize(authorizationUrl, email, given) {
      const url = new URL(authorizationUrl);
      const clientName = url.searchParams.get("client_name") ?? "";
      const redirect = url.searchParams.get("redirect_uri");
      if (url.searchParams.get("app_id") !== options.appId || !oauthClients.includes(clientName) || !redirect) {
        throw new Error(`Not an authorization address of this application: ${authorizationUrl}`);
      }
      const method = url.searchParams.get("code_challenge_method");
      const challenge = url.searchParams.get("code_challenge");
      if (challenge !== null && method !== "S256") throw new Error(`Unsupported code challenge method ${method}`);
      const code = given ?? uuidv4();
      oauthCodes.set(code, { email: email.toLowerCase(), challenge });
      return `${redirect}${redirect.includes("?") ? "&" : "?"}code=${encodeURIComponent(code)}`;
    },
    put(entity, attrs, links) {
      const id = typeof attrs.id === "string" ? attrs.id : uuidv4();
      const { id: _omit, ...values } = attrs;
      let step = (tx[entity][id] as any).update(values) as Step & { link(l: unknown): Step };
      if (links) step = (step as any).link(links);
      apply(service, opsOf([step]), undefined);
      changed();
      return id;
    },
    query: (query) => runQuery(service, query, undefined),
    remove(entity, id) {
      removeRecord(service, entity, id);
      changed();
    },
    files: () => Object.values(table(service, "$files")).map((r) => ({ id: r.id, path: String(r.path), url: String(r.url) })),
    users: () => Object.values(table(service, "$users")).map((r) => ({ id: r.id, email: String(r.email ?? ""), refresh_token: users[r.id]?.token ?? "" })),
    refuseNext(operation, body) {
      refusals.set(operation, [...(refusals.get(operation) ?? []), body]);
    },
    hold(operation, on) {
      if (on) {
        held.add(operation);
        return;
      }
      held.delete(operation);
      for (const call of heldCalls.filter((c) => c.operation === operation)) {
        heldCalls.splice(heldCalls.indexOf(call), 1);
        call.run();
      }
    },
    exchanges: () => exchanges.map((e) => ({ ...e })),
    pendingCount: () => pending.length,
    setFileHost(host) {
      fileHost = typeof host === "string" ? standInFileHost(host) : host;
    },
    reset() {
      service = emptyStore();
      users = {};
      pending = [];
      cache = null;
      codes.clear();
      oauthCodes.clear();
      exchanges.length = 0;
      refusals.clear();
      held.clear();
      heldCalls.splice(0);
      signedIn = null;
      authChanged();
    },
  };

  restore();
  return { backend, control };
}
