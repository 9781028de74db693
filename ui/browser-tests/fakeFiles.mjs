// An in-memory stand-in for the core's "fs", "store" and "dialog" plug-ins,
// for browser tests. Texts of failures follow the real plug-ins.
//
//   const files = createFakeFiles({ files: { "/home/user/book.epub": bytes } });
//   files.dialog.answers.open.push("/home/user/book.epub");
//   const { page } = await openPage(browser, { ...files.handlers, ...others });
//   files.read("$APPDATA/books/...")        bytes or undefined
//   files.store("book-locations.json")      the store's keys as a plain object
//   createFakeFiles({ stores: { "settings.json": { fontSize: 20 } } })   stores with contents
//
// Folders: BaseDirectory numbers map to DIRS below; "$APPDATA" etc. in the
// helpers' paths expand to them. `forbid(path)` makes fs refuse a path the
// way the scope does ("forbidden path: <path>").

export const HOME = "/home/user";
export const DIRS = {
  2: `${HOME}/.cache`,
  3: `${HOME}/.config`,
  4: `${HOME}/.local/share`,
  5: `${HOME}/.local/share`,
  6: `${HOME}/Documents`,
  7: `${HOME}/Downloads`,
  12: "/tmp",
  13: `${HOME}/.config/com.pelioapp`,
  14: `${HOME}/.local/share/com.pelioapp`,
  15: `${HOME}/.local/share/com.pelioapp`,
  16: `${HOME}/.cache/com.pelioapp`,
  17: `${HOME}/.local/share/com.pelioapp/logs`,
  21: HOME,
};
const VARIABLES = { $APPDATA: DIRS[14], $APPCONFIG: DIRS[13], $APPCACHE: DIRS[16], $HOME: HOME };

export function expand(path) {
  return path.replace(/^\$[A-Z]+/, (v) => VARIABLES[v] ?? v);
}

function normalise(path) {
  const out = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") out.pop();
    else out.push(part);
  }
  return `/${out.join("/")}`;
}

const parentOf = (path) => path.slice(0, path.lastIndexOf("/")) || "/";
const toBytes = (data) => (typeof data === "string" ? new TextEncoder().encode(data) : new Uint8Array(data));

export function createFakeFiles({ files = {}, dirs = DIRS, stores: storeContents = {} } = {}) {
  const tree = new Map(); // absolute path -> Uint8Array
  const folders = new Set(["/"]);
  const forbidden = new Set();
  const stores = new Map(Object.entries(storeContents).map(([name, values]) => [name, new Map(Object.entries(values))])); // store path -> Map
  const rids = new Map(); // rid -> store path
  let nextRid = 1;
  const dialog = { answers: { open: [], save: [], message: [] }, shown: [] };

  const addFolder = (path) => {
    for (let p = path; !folders.has(p); p = parentOf(p)) folders.add(p);
  };
  const put = (path, bytes) => {
    addFolder(parentOf(path));
    tree.set(path, toBytes(bytes));
  };
  for (const [path, bytes] of Object.entries(files)) put(normalise(expand(path)), bytes);

  const resolve = (path, baseDir) => {
    if (typeof path !== "string" || path === "") throw "invalid args `path` for command: expected a path";
    let full = path;
    if (!path.startsWith("/")) {
      if (baseDir === undefined) throw `path must be absolute or come with a base directory: ${path}`;
      if (!dirs[baseDir]) throw `unknown base directory ${baseDir}`;
      full = `${dirs[baseDir]}/${path}`;
    }
    full = normalise(full);
    if (forbidden.has(full)) throw `forbidden path: ${path}`;
    return full;
  };
  const readBytes = (args) => {
    const p = resolve(args.path, args.options?.baseDir);
    if (folders.has(p)) throw `failed to read file ${p}: it is a folder`;
    const bytes = tree.get(p);
    if (!bytes) throw `failed to open file ${p}: No such file or directory`;
    return bytes;
  };
  const storeOf = (rid) => {
    const path = rids.get(rid);
    if (!path) throw "resource id invalid";
    return stores.get(path);
  };
  const openStore = ({ path, options }) => {
    if (!stores.has(path)) stores.set(path, new Map(Object.entries(options?.defaults ?? {})));
    const rid = nextRid++;
    rids.set(rid, path);
    return rid;
  };

  const handlers = {
    "plugin:fs|read_file": readBytes,
    "plugin:fs|read_text_file": readBytes,
    "plugin:fs|write_file": (args, request) => {
      let path, options, data;
      if (args instanceof Uint8Array) {
        const headers = request.headers();
        path = decodeURIComponent(headers.path ?? "");
        options = JSON.parse(headers.options ?? "{}");
        data = args;
      } else {
        ({ path, options = {} } = args);
        data = Uint8Array.from(args.data ?? []);
      }
      const p = resolve(path, options.baseDir);
      const existing = tree.get(p);
      if (options.createNew && existing) throw `failed to create file ${p}: File exists`;
      if (options.create === false && !existing) throw `failed to open file ${p}: No such file or directory`;
      if (!folders.has(parentOf(p))) throw `failed to write ${p}: No such file or directory`;
      put(p, options.append && existing ? new Uint8Array([...existing, ...data]) : data);
      return null;
    },
    "plugin:fs|exists": (args) => {
      const p = resolve(args.path, args.options?.baseDir);
      return tree.has(p) || folders.has(p);
    },
    "plugin:fs|mkdir": (args) => {
      const p = resolve(args.path, args.options?.baseDir);
      if (folders.has(p) || tree.has(p)) {
        if (args.options?.recursive && folders.has(p)) return null;
        throw `failed to create directory ${p}: File exists`;
      }
      if (!args.options?.recursive && !folders.has(parentOf(p))) throw `failed to create directory ${p}: No such file or directory`;
      addFolder(p);
      return null;
    },
    "plugin:fs|read_dir": (args) => {
      const p = resolve(args.path, args.options?.baseDir);
      if (!folders.has(p)) throw `failed to read directory ${p}: No such file or directory`;
      const prefix = p === "/" ? "/" : `${p}/`;
      const direct = (path) => path.startsWith(prefix) && !path.slice(prefix.length).includes("/") && path !== p;
      return [
        ...[...folders].filter(direct).map((f) => ({ name: f.slice(prefix.length), isDirectory: true, isFile: false, isSymlink: false })),
        ...[...tree.keys()].filter(direct).map((f) => ({ name: f.slice(prefix.length), isDirectory: false, isFile: true, isSymlink: false })),
      ];
    },
    "plugin:fs|remove": (args) => {
      const p = resolve(args.path, args.options?.baseDir);
      if (tree.delete(p)) return null;
      if (!folders.has(p)) throw `failed to remove ${p}: No such file or directory`;
      const inside = (path) => path.startsWith(`${p}/`);
      if (!args.options?.recursive && ([...tree.keys()].some(inside) || [...folders].some(inside))) {
        throw `failed to remove ${p}: Directory not empty`;
      }
      for (const f of [...tree.keys()].filter(inside)) tree.delete(f);
      for (const f of [...folders].filter(inside)) folders.delete(f);
      folders.delete(p);
      return null;
    },
    "plugin:fs|rename": (args) => {
      const from = resolve(args.oldPath, args.options?.oldPathBaseDir);
      const to = resolve(args.newPath, args.options?.newPathBaseDir);
      const bytes = tree.get(from);
      if (!bytes) throw `failed to rename ${from} to ${to}: No such file or directory`;
      tree.delete(from);
      put(to, bytes);
      return null;
    },
    "plugin:fs|copy_file": (args) => {
      const from = resolve(args.fromPath, args.options?.fromPathBaseDir);
      const to = resolve(args.toPath, args.options?.toPathBaseDir);
      const bytes = tree.get(from);
      if (!bytes) throw `failed to copy ${from} to ${to}: No such file or directory`;
      put(to, bytes);
      return null;
    },

    "plugin:store|load": openStore,
    "plugin:store|get_store": ({ path }) => (stores.has(path) ? openStore({ path }) : null),
    "plugin:store|set": ({ rid, key, value }) => {
      storeOf(rid).set(key, value);
      return null;
    },
    "plugin:store|get": ({ rid, key }) => {
      const s = storeOf(rid);
      return [s.has(key) ? s.get(key) : null, s.has(key)];
    },
    "plugin:store|has": ({ rid, key }) => storeOf(rid).has(key),
    "plugin:store|delete": ({ rid, key }) => storeOf(rid).delete(key),
    "plugin:store|keys": ({ rid }) => [...storeOf(rid).keys()],
    "plugin:store|values": ({ rid }) => [...storeOf(rid).values()],
    "plugin:store|entries": ({ rid }) => [...storeOf(rid).entries()],
    "plugin:store|length": ({ rid }) => storeOf(rid).size,
    "plugin:store|clear": ({ rid }) => {
      storeOf(rid).clear();
      return null;
    },
    "plugin:store|reset": ({ rid }) => {
      storeOf(rid).clear();
      return null;
    },
    "plugin:store|save": ({ rid }) => (storeOf(rid), null),
    "plugin:store|reload": ({ rid }) => (storeOf(rid), null),

    "plugin:dialog|open": ({ options }) => {
      dialog.shown.push({ kind: "open", options });
      return dialog.answers.open.length ? dialog.answers.open.shift() : null;
    },
    "plugin:dialog|save": ({ options }) => {
      dialog.shown.push({ kind: "save", options });
      return dialog.answers.save.length ? dialog.answers.save.shift() : null;
    },
    "plugin:dialog|message": (args) => {
      dialog.shown.push({ kind: "message", ...args });
      if (dialog.answers.message.length) return dialog.answers.message.shift();
      return args.buttons === "YesNo" || args.buttons === "YesNoCancel" ? "Yes" : "Ok";
    },
  };

  return {
    handlers,
    dialog,
    /** Bytes at a path ("$APPDATA/..." allowed), or undefined. */
    read: (path) => tree.get(normalise(expand(path))),
    write: (path, bytes) => put(normalise(expand(path)), bytes),
    /** Every file path under a folder, sorted. */
    list: (folder) => {
      const prefix = `${normalise(expand(folder))}/`;
      return [...tree.keys()].filter((p) => p.startsWith(prefix)).sort();
    },
    forbid: (path) => forbidden.add(normalise(expand(path))),
    /** A store file's contents as a plain object (empty when never loaded). */
    store: (path) => Object.fromEntries(stores.get(path) ?? []),
    setStore: (path, values) => stores.set(path, new Map(Object.entries(values))),
  };
}
