// Transaction steps as the interface writes them (`db.tx.books[id].update(...)`),
// kept as plain data so that building one needs none of the client library:
// the real back-end hands them to the library's own builder when they are
// sent, the double reads them directly.

export type StepAction = "update" | "link" | "unlink" | "delete" | "create" | "merge";
/** A record: its id, or a unique attribute and a value (a look-up). */
export type RecordRef = string | [string, unknown];
export type StepOp = [StepAction, string, RecordRef, unknown?, { upsert?: boolean }?];

const STEP = Symbol("pelio.txStep");
const LOOKUP_PREFIX = "\u0000lookup\u0000";

export interface Step {
  readonly [STEP]: true;
  readonly ops: StepOp[];
}

/** A record addressed by the value of one of its unique attributes. */
export function lookup(attribute: string, value: unknown): string {
  return `${LOOKUP_PREFIX}${attribute}\u0000${JSON.stringify(value)}`;
}

/** The attribute and value of a `lookup`, or null for an id. */
export function parseLookup(key: string): [string, unknown] | null {
  if (!key.startsWith(LOOKUP_PREFIX)) return null;
  const rest = key.slice(LOOKUP_PREFIX.length);
  const cut = rest.indexOf("\u0000");
  return [rest.slice(0, cut), JSON.parse(rest.slice(cut + 1))];
}

export function isStep(value: unknown): value is Step {
  return typeof value === "object" && value !== null && (value as Step)[STEP] === true;
}

function step(entity: string, ref: RecordRef, ops: StepOp[]): Step {
  const add = (action: StepAction) => (args?: unknown, opts?: { upsert?: boolean }) =>
    step(entity, ref, [...ops, opts ? [action, entity, ref, args, opts] : [action, entity, ref, args]]);
  return {
    [STEP]: true,
    ops,
    update: add("update"),
    create: add("create"),
    merge: add("merge"),
    link: add("link"),
    unlink: add("unlink"),
    delete: () => step(entity, ref, [...ops, ["delete", entity, ref]]),
  } as Step;
}

/** `tx[entity][id or lookup]` starts a step; `tx[entity].lookup(attribute, value)` too. */
export const tx: Record<string, Record<string, unknown>> = new Proxy(
  {},
  {
    get: (_t, entity) =>
      typeof entity !== "string"
        ? undefined
        : new Proxy(
            {},
            {
              get: (_r, key) => {
                if (typeof key !== "string") return undefined;
                if (key === "lookup") return (attribute: string, value: unknown) => step(entity, [attribute, value], []);
                return step(entity, parseLookup(key) ?? key, []);
              },
            },
          ),
  },
);
