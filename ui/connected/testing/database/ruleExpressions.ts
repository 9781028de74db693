// Evaluates the permission rules' expressions for the in-memory double: the
// small part of the rule language that ./permissions uses (literals, names,
// member access, ==, !=, in, +, !, &&, ||, startsWith, endsWith). Anything
// that cannot be evaluated (an unknown name, a member of null) denies.

type Value = unknown;
type Scope = Record<string, Value>;
type Node = (scope: Scope) => Value;

class RuleError extends Error {}

const TOKEN = /\s*(?:(\d+(?:\.\d+)?)|('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")|([A-Za-z_$][\w$]*)|(==|!=|&&|\|\||[!.()+,\[\]]))/y;

function tokenize(text: string): string[] {
  const tokens: string[] = [];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < text.length) {
    if (/^\s*$/.test(text.slice(TOKEN.lastIndex))) break;
    const m = TOKEN.exec(text);
    if (!m) throw new RuleError(`cannot read the rule at ${text.slice(TOKEN.lastIndex)}`);
    tokens.push(m[1] ?? m[2] ?? m[3] ?? m[4]);
  }
  return tokens;
}

function parse(text: string): Node {
  const tokens = tokenize(text);
  let pos = 0;
  const peek = () => tokens[pos];
  const take = (expected?: string) => {
    const t = tokens[pos++];
    if (t === undefined || (expected !== undefined && t !== expected)) throw new RuleError(`expected ${expected ?? "more"} in ${text}`);
    return t;
  };

  const or = (): Node => {
    let left = and();
    while (peek() === "||") {
      take();
      const l = left, r = and();
      left = (s) => truthy(l(s)) || truthy(r(s));
    }
    return left;
  };
  const and = (): Node => {
    let left = relation();
    while (peek() === "&&") {
      take();
      const l = left, r = relation();
      left = (s) => truthy(l(s)) && truthy(r(s));
    }
    return left;
  };
  const relation = (): Node => {
    const left = sum();
    const op = peek();
    if (op === "==" || op === "!=" || op === "in") {
      take();
      const right = sum();
      if (op === "in") return (s) => {
        const list = right(s);
        if (!Array.isArray(list)) throw new RuleError("in needs a list");
        return list.includes(left(s));
      };
      return op === "==" ? (s) => left(s) === right(s) : (s) => left(s) !== right(s);
    }
    return left;
  };
  const sum = (): Node => {
    let left = unary();
    while (peek() === "+") {
      take();
      const l = left, r = unary();
      left = (s) => {
        const a = l(s), b = r(s);
        if (typeof a !== "string" || typeof b !== "string") throw new RuleError("+ joins texts only");
        return a + b;
      };
    }
    return left;
  };
  const unary = (): Node => {
    if (peek() === "!") {
      take();
      const inner = unary();
      return (s) => !truthy(inner(s));
    }
    return postfix();
  };
  const postfix = (): Node => {
    let node = primary();
    while (peek() === ".") {
      take();
      const name = take();
      if (peek() === "(") {
        take();
        const args: Node[] = [];
        while (peek() !== ")") {
          args.push(or());
          if (peek() === ",") take();
        }
        take(")");
        const target = node;
        node = (s) => callMethod(target(s), name, args.map((a) => a(s)));
      } else {
        const target = node;
        node = (s) => {
          const obj = target(s);
          if (obj === null || typeof obj !== "object") throw new RuleError(`no ${name} of ${String(obj)}`);
          const value = (obj as Record<string, Value>)[name];
          return value === undefined ? null : value;
        };
      }
    }
    return node;
  };
  const primary = (): Node => {
    const t = take();
    if (t === "(") {
      const inner = or();
      take(")");
      return inner;
    }
    if (t === "[") {
      const items: Node[] = [];
      while (peek() !== "]") {
        items.push(or());
        if (peek() === ",") take();
      }
      take("]");
      return (s) => items.map((i) => i(s));
    }
    if (/^\d/.test(t)) return () => Number(t);
    if (t[0] === "'" || t[0] === '"') {
      const value = t.slice(1, -1).replace(/\\(.)/g, "$1");
      return () => value;
    }
    if (t === "true") return () => true;
    if (t === "false") return () => false;
    if (t === "null") return () => null;
    return (s) => {
      if (!(t in s)) throw new RuleError(`unknown name ${t}`);
      const value = s[t];
      return typeof value === "function" ? (value as () => Value)() : value;
    };
  };

  const node = or();
  if (pos !== tokens.length) throw new RuleError(`unexpected ${tokens[pos]} in ${text}`);
  return node;
}

function truthy(v: Value): boolean {
  if (typeof v !== "boolean") throw new RuleError("a condition must be true or false");
  return v;
}

function callMethod(target: Value, name: string, args: Value[]): Value {
  if (typeof target !== "string" || typeof args[0] !== "string") throw new RuleError(`${name} needs texts`);
  if (name === "startsWith") return target.startsWith(args[0]);
  if (name === "endsWith") return target.endsWith(args[0]);
  throw new RuleError(`unknown method ${name}`);
}

const compiled = new Map<string, Node>();

/** Parses a rule text; throws on text outside the supported language. */
export function compileRule(text: string): Node {
  let node = compiled.get(text);
  if (!node) compiled.set(text, (node = parse(text)));
  return node;
}

/**
 * Whether `rule` allows an action. `binds` are named sub-expressions
 * (evaluated on use); a missing rule denies.
 */
export function ruleAllows(rule: string | null | undefined, vars: Scope, binds: Record<string, string> = {}): boolean {
  if (rule === null || rule === undefined) return false;
  const scope: Scope = { ...vars };
  for (const [name, text] of Object.entries(binds)) scope[name] = () => compileRule(text)(scope);
  try {
    return compileRule(rule)(scope) === true;
  } catch (error) {
    if (error instanceof RuleError) return false;
    throw error;
  }
}
