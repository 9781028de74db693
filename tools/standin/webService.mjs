// A loopback stand-in of the maker's web service for tests: the six routes
// the interface calls, CORS with preflight answers, switches for refusals,
// error statuses, a reply that never comes and a refused connection; it also
// keeps the files of the in-memory database double (/double-files/...) and
// the books shared in voice rooms (/downloads/...). Tests add routes of their
// own with `route`; bookSources.mjs adds the Store's book sources.
// Given the database double's records (`setRecords`), it makes the room and
// invite records there the way the service does, for the user whose token
// came with the request.
//
//   const service = await startWebService();
//   service.origin                          // "http://127.0.0.1:<port>"
//   service.refuse("/voice/token", "Room is full");       // 200 { ok: false, message }
//   service.fail("/define", 404);                          // that status, once
//   service.hang("/invite");                                // never answers, once
//   await service.refuseConnections();                      // nothing listens until accept
//   service.route("GET", "/sources/manifest.json", () => ({ json: manifest }));
//   service.routePrefix("GET", "/sources/", (req) => ({ json: lookUp(req.path) }));
//   service.route("GET", "/slow", () => ({ respond: async (res, cors) => { ... } })); // writes the answer itself
//   service.requests                                        // what arrived, in order
//   service.setRecords({ put: control.put, users: control.users }); // the double's control
//   service.setVoiceService("ws://127.0.0.1:4321");         // the address /voice/token hands out
//   await service.stop();
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "token, content-type, accept",
  "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
  "access-control-max-age": "600",
};

const json = (status, body) => ({ status, json: body });

function requireToken(req) {
  return typeof req.headers.token === "string" && req.headers.token !== "" ? null : json(401, { ok: false, message: "Sign in first" });
}

/**
 * Starts the stand-in on 127.0.0.1 (a free port unless `port` is given).
 * `definitions` maps a word to its definition for /define.
 */
export async function startWebService({ port = 0, definitions = {} } = {}) {
  const routes = new Map();
  const prefixRoutes = []; // [method, prefix, handler], longest prefix first
  const once = new Map(); // path -> queue of one-off behaviours
  const files = new Map(); // path -> { bytes, type }
  const sharedBooks = new Map(); // roomId -> { bytes, bookId, title, author, contentKey }
  const requests = [];
  const hung = new Set();
  let rooms = 0;
  let records = null; // { put(entity, attrs, links), users() }, either may answer a promise
  let voiceService = null; // the voice service's address, when a test runs one
  const roomRecords = new Map(); // roomId -> voiceRooms record id
  let server;
  let origin = "";

  const service = {
    requests,
    definitions: { ...definitions },
    get origin() {
      return origin;
    },
    get port() {
      return Number(new URL(origin).port);
    },

    /** Adds or replaces a route: handler(req) => { status, json | body, headers } (or a promise of it). */
    route(method, path, handler) {
      routes.set(`${method.toUpperCase()} ${path}`, handler);
    },
    /** Answers every path under `prefix` (that no exact route answers); the longest prefix wins. */
    routePrefix(method, prefix, handler) {
      prefixRoutes.push([method.toUpperCase(), prefix, handler]);
      prefixRoutes.sort((a, b) => b[1].length - a[1].length);
    },
    /** The next call of `path` is a successful reply with ok false and `message`. */
    refuse(path, message) {
      queue(path, () => json(200, message === undefined ? { ok: false } : { ok: false, message }));
    },
    /** The next call of `path` answers `status` with `body` (JSON). */
    fail(path, status, body = { ok: false, message: `Failed with ${status}` }) {
      queue(path, () => json(status, body));
    },
    /** The next call of `path` answers exactly this. */
    replyOnce(path, reply) {
      queue(path, () => reply);
    },
    /** The next call of `path` never answers (until `stop`). */
    hang(path) {
      queue(path, () => null);
    },
    /** Stops listening: requests meet a refused connection until `acceptConnections`. */
    async refuseConnections() {
      for (const res of hung) res.destroy();
      hung.clear();
      await new Promise((resolve) => server.close(() => resolve()));
      server.closeAllConnections?.();
    },
    async acceptConnections() {
      await listen(service.port);
    },
    /** A book for /voice/book-url of `roomId`, downloadable without a token. */
    shareBook(roomId, { bytes, bookId = "", title = "", author = "", contentKey = "" }) {
      sharedBooks.set(roomId, { bytes: Buffer.from(bytes), bookId, title, author, contentKey });
      return `${origin}/downloads/${encodeURIComponent(roomId)}/book.epub`;
    },
    /**
     * Where the service's records go from now on: `put(entity, attrs, links)`
     * and `users()` of the database double's control (or of a page's double,
     * asked through the browser); null stops making records.
     */
    setRecords(sink) {
      records = sink;
    },
    /** The voice service's address that /voice/token hands out from now on (null: one where nothing answers). */
    setVoiceService(url) {
      voiceService = url;
    },
    /** The stored file of the database double at `path`, or undefined. */
    file(path) {
      return files.get(path);
    },
    files: () => [...files.keys()],
    async stop() {
      for (const res of hung) res.destroy();
      hung.clear();
      if (server.listening) await new Promise((resolve) => server.close(() => resolve()));
      server.closeAllConnections?.();
    },
  };

  function queue(path, behaviour) {
    if (!once.has(path)) once.set(path, []);
    once.get(path).push(behaviour);
  }

  // The signed-in user whose refresh token came with the request, when records are kept.
  async function caller(req) {
    const users = await records.users();
    return users.find((u) => u.refresh_token && u.refresh_token === req.headers.token) ?? null;
  }

  // The six routes of the web service.
  service.route("POST", "/invite", (req) => requireToken(req) ?? (typeof req.json?.email === "string" && req.json.email ? json(200, { ok: true }) : json(400, { ok: false, message: "An e-mail address is needed" })));
  service.route("POST", "/define", (req) => {
    const missing = requireToken(req);
    if (missing) return missing;
    const definition = service.definitions[String(req.json?.word ?? "")];
    return definition ? json(200, { definition }) : json(404, { message: "No definition" });
  });
  service.route("POST", "/voice/create-room", async (req) => {
    const missing = requireToken(req);
    if (missing) return missing;
    const roomId = `room-${++rooms}`;
    if (records) {
      const user = await caller(req);
      if (!user) return json(401, { ok: false, message: "Sign in first" });
      const id = await records.put("voiceRooms", { roomId, creatorId: user.id, createdAt: Date.now(), active: true }, { creator: user.id });
      roomRecords.set(roomId, id);
    }
    return json(200, { ok: true, roomId });
  });
  service.route("POST", "/voice/token", (req) => {
    const missing = requireToken(req);
    if (missing) return missing;
    const roomId = req.json?.roomId;
    if (typeof roomId !== "string" || !roomId) return json(200, { ok: false, message: "Unknown room" });
    return json(200, { ok: true, token: `voice-token-${roomId}`, livekitUrl: voiceService ?? `ws://127.0.0.1:${service.port}/voice-service` });
  });
  service.route("POST", "/voice/invite", async (req) => {
    const missing = requireToken(req);
    if (missing) return missing;
    const { roomId, email } = req.json ?? {};
    if (!roomId || !email) return json(200, { ok: false, message: "A room and an address are needed" });
    if (records) {
      const user = await caller(req);
      if (!user) return json(401, { ok: false, message: "Sign in first" });
      const links = { inviter: user.id };
      if (roomRecords.has(roomId)) links.room = roomRecords.get(roomId);
      const invite = { inviteKey: randomUUID(), roomId, inviterEmail: user.email, inviteeEmail: email, status: "pending", createdAt: Date.now() };
      await records.put("voiceInvites", invite, links);
    }
    return json(200, { ok: true });
  });
  service.route("GET", "/voice/book-url", (req) => {
    const missing = requireToken(req);
    if (missing) return missing;
    const roomId = req.query.get("roomId") ?? "";
    const book = sharedBooks.get(roomId);
    if (!book) return json(200, { ok: false, message: "No book is shared in this room" });
    const { bookId, title, author, contentKey } = book;
    return json(200, { ok: true, downloadUrl: `${origin}/downloads/${encodeURIComponent(roomId)}/book.epub`, bookId, title, author, contentKey });
  });

  async function handle(req, res) {
    const url = new URL(req.url, "http://127.0.0.1");
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const record = { method: req.method, path: url.pathname, query: url.searchParams, rawQuery: url.search, headers: req.headers, body, text: body.toString("utf8"), json: undefined };
    if ((req.headers["content-type"] ?? "").startsWith("application/json")) {
      try {
        record.json = JSON.parse(record.text);
      } catch {
        record.json = undefined;
      }
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204, CORS).end();
      return;
    }
    requests.push(record);

    let reply;
    const path = decodeURIComponent(url.pathname);
    const queued = once.get(url.pathname);
    if (queued?.length) reply = queued.shift()(record);
    else if (url.pathname.startsWith("/double-files/")) reply = doubleFile(req.method, path.slice("/double-files/".length), record);
    else if (url.pathname.startsWith("/downloads/")) {
      const book = sharedBooks.get(decodeURIComponent(url.pathname.slice("/downloads/".length).split("/")[0]));
      reply = book ? { status: 200, body: book.bytes, headers: { "content-type": "application/epub+zip" } } : json(404, { message: "Not found" });
    } else {
      const handler = routes.get(`${req.method} ${url.pathname}`) ?? prefixRoutes.find(([m, prefix]) => m === req.method && url.pathname.startsWith(prefix))?.[2];
      reply = handler ? await handler(record) : json(404, { ok: false, message: "Not found" });
    }
    if (reply === null) {
      hung.add(res);
      return;
    }
    if (typeof reply.respond === "function") {
      await reply.respond(res, CORS);
      return;
    }
    const headers = { ...CORS, ...(reply.headers ?? {}) };
    let out = reply.body ?? "";
    if (reply.json !== undefined) {
      headers["content-type"] ??= "application/json";
      out = JSON.stringify(reply.json);
    }
    res.writeHead(reply.status ?? 200, headers).end(out);
  }

  function doubleFile(method, path, record) {
    if (method === "PUT") {
      files.set(path, { bytes: record.body, type: record.headers["content-type"] ?? "application/octet-stream" });
      return { status: 200, json: { ok: true } };
    }
    if (method === "DELETE") {
      files.delete(path);
      return { status: 200, json: { ok: true } };
    }
    const file = files.get(path);
    return file ? { status: 200, body: file.bytes, headers: { "content-type": file.type } } : json(404, { message: "Not found" });
  }

  async function listen(p) {
    server = createServer((req, res) => {
      handle(req, res).catch((error) => {
        if (!res.headersSent) res.writeHead(500, CORS);
        res.end(String(error));
      });
    });
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(p, "127.0.0.1", () => resolve());
    });
    origin = `http://127.0.0.1:${server.address().port}`;
  }

  await listen(port);
  return service;
}
