// The command bridge, assets, events and isolation of the real program.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { copyFileSync, linkSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  session = await startProgram({ sandbox });
  await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// Runs an async function body in the page; its resolved value comes back.
function run(body, ms = 20_000, on = session) {
  return on.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
    [],
    ms,
  ).then((r) => {
    if (r.error !== undefined) throw new Error(r.error);
    return r.ok;
  });
}

test("commands answer JSON, bytes and exact error strings", async () => {
  const result = await run(`
    const ipc = window.__PELIO_IPC__;
    const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e, type: typeof e }));
    const bytes = await ipc.invoke("test_bytes_reply");
    return {
      echo: await ipc.invoke("test_echo", { text: "hé \\"q\\" \\u2028", n: 1.5 }),
      unknown: await settle(ipc.invoke("no_such")),
      missing: await settle(ipc.invoke("test_missing_key", {})),
      bytes: [bytes instanceof ArrayBuffer, bytes.byteLength, [...new Uint8Array(bytes)]],
      plugin: await settle(ipc.invoke("plugin:store|get", {})),
      ungranted: await settle(ipc.invoke("plugin:fs|stat", { path: "/etc/passwd" })),
    };`);
  assert.deepEqual(result.echo, { text: 'hé "q" \u2028', n: 1.5 });
  assert.deepEqual(result.unknown, { rejected: "Command no_such not found", type: "string" });
  assert.deepEqual(result.missing, {
    rejected: "invalid args `needed` for command `test_missing_key`: command test_missing_key missing required key needed",
    type: "string",
  });
  assert.deepEqual(result.bytes, [true, 3, [0, 1, 255]]);
  assert.deepEqual(result.plugin, {
    rejected: "invalid args `rid` for command `plugin:store|get`: command plugin:store|get missing required key rid",
    type: "string",
  });
  assert.deepEqual(result.ungranted, { rejected: "plugin:fs|stat not allowed: the command is not granted", type: "string" });
});

test("an empty and a 1 MB byte argument arrive intact", async () => {
  const result = await run(`
    const ipc = window.__PELIO_IPC__;
    const big = new Uint8Array(1 << 20);
    let sum = 0;
    for (let i = 0; i < big.length; i++) { big[i] = (i * 7) & 255; sum += big[i]; }
    return {
      empty: await ipc.invoke("test_byte_body", new Uint8Array(0)),
      big: await ipc.invoke("test_byte_body", big),
      expectedSum: sum,
    };`);
  assert.deepEqual(result.empty, { length: 0, sum: 0 });
  assert.deepEqual(result.big, { length: 1 << 20, sum: result.expectedSum });
});

// A typed array, a view with an offset and a slice each hash to exactly
// their bytes; the SHA-256 is checked against Node's own.
test("byte arguments travel as exactly the bytes of their view", async (t) => {
  const MB = 1 << 20;
  const pattern = (i) => (i * 131 + 7) & 255;
  const result = await run(`
    const ipc = window.__PELIO_IPC__;
    const big = new Uint8Array(${MB});
    for (let i = 0; i < big.length; i++) big[i] = (${pattern})(i);
    const started = performance.now();
    const whole = await ipc.invoke("calculate_file_hash", { data: big });
    const ms = performance.now() - started;
    return {
      whole, ms,
      view: await ipc.invoke("calculate_file_hash", { data: new Uint8Array(big.buffer, 1000, 5000) }),
      slice: await ipc.invoke("calculate_file_hash", { data: big.slice(7, 70007) }),
      subarray: await ipc.invoke("calculate_file_hash", { data: big.subarray(MB_END) }),
    };`.replace("MB_END", String(MB - 3)));
  const big = Buffer.alloc(MB);
  for (let i = 0; i < MB; i++) big[i] = pattern(i);
  const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");
  assert.deepEqual(
    { whole: result.whole, view: result.view, slice: result.slice, subarray: result.subarray },
    { whole: sha(big), view: sha(big.subarray(1000, 6000)), slice: sha(big.subarray(7, 70007)), subarray: sha(big.subarray(MB - 3)) },
  );
  t.diagnostic(`1 MB byte argument hashed in ${result.ms.toFixed(0)} ms`);
  // Generous: the quadratic reading this replaces never finished.
  assert.ok(result.ms < 5000, `1 MB hashed in ${result.ms} ms`);
});

test("arguments past a limit are refused with the reason and the program answers the next call", async (t) => {
  const result = await run(`
    const ipc = window.__PELIO_IPC__;
    const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e }));
    const many = {};
    for (let i = 0; i < 200000; i++) many[i] = i & 255;
    const started = performance.now();
    const keys = await settle(ipc.invoke("calculate_file_hash", { data: many }));
    const keysMs = performance.now() - started;
    let deep = 0;
    for (let i = 0; i < 20000; i++) deep = [deep];
    const rid = await ipc.invoke("plugin:store|load", { path: "deep-values.json", options: { autoSave: false } });
    await ipc.invoke("plugin:store|set", { rid, key: "kept", value: { unsaved: true } });
    return {
      keys, keysMs,
      store: await settle(ipc.invoke("plugin:store|set", { rid, key: "deep", value: deep })),
      argument: await settle(ipc.invoke("test_echo", { deep })),
      event: await settle(ipc.invoke("plugin:event|emit", { event: "deep", payload: deep })),
      kept: await ipc.invoke("plugin:store|get", { rid, key: "kept" }),
      next: await ipc.invoke("test_echo", { after: 1 }),
    };`, 60_000);
  assert.deepEqual(result.keys, {
    rejected: "invalid args `data` for command `calculate_file_hash`: invalid type: map, expected a sequence of bytes",
  });
  t.diagnostic(`200 000 keys refused in ${result.keysMs.toFixed(0)} ms`);
  assert.ok(result.keysMs < 5000, `200 000 keys refused in ${result.keysMs} ms`);
  const tooDeep = (command) => ({ rejected: `invalid args for command \`${command}\`: the value nests deeper than 512 levels` });
  assert.deepEqual(result.store, tooDeep("plugin:store|set"));
  assert.deepEqual(result.argument, tooDeep("test_echo"));
  assert.deepEqual(result.event, tooDeep("plugin:event|emit"));
  assert.deepEqual(result.kept, [{ unsaved: true }, true]);
  assert.deepEqual(result.next, { after: 1 });
});

// Either side of the size where large replies change their way to the page.
const SIZES = [0, 1, 65_535, 65_536, 65_537, 1 << 20, 3 * (1 << 20) + 1];
const N_LARGE = SIZES.filter((size) => size >= 65_536).length;

// Calls for every size one by one and all at once; each reply's check and
// how the large ones reached the page.
const sizesBody = `
  const ipc = window.__PELIO_IPC__;
  const check = (buffer, size) => {
    if (!(buffer instanceof ArrayBuffer)) return "not an ArrayBuffer";
    if (buffer.byteLength !== size) return "length " + buffer.byteLength;
    const view = new Uint8Array(buffer);
    for (let i = 0; i < size; i++) if (view[i] !== ((i * 31) & 255)) return "byte " + i;
    return "ok";
  };
  const sizes = ${JSON.stringify(SIZES)};
  const before = ipc.sideDeliveries();
  const one = [];
  for (const size of sizes) one.push(check(await ipc.invoke("test_bytes_of_size", { size }), size));
  const together = await Promise.all(sizes.map((size) => ipc.invoke("test_bytes_of_size", { size }).then((b) => check(b, size))));
  const after = ipc.sideDeliveries();
  return { one, together, shared: after.shared - before.shared, base64: after.base64 - before.base64 };`;

test("byte replies of every size arrive intact, each to its own call, also when called together", async () => {
  const ok = SIZES.map(() => "ok");
  // The program's web extension carries every large reply.
  assert.deepEqual(await run(sizesBody), { one: ok, together: ok, shared: 2 * N_LARGE, base64: 0 });
});

test("without the web extension folder large replies still arrive intact, as base64", async () => {
  // A program beside which no "webkit-extensions" folder lies.
  const other = makeSandbox();
  const binary = join(other.root, "pelio");
  try {
    linkSync(PROGRAM, binary);
  } catch {
    copyFileSync(PROGRAM, binary);
  }
  const bare = await startProgram({ sandbox: other, binary });
  try {
    await bare.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    const ok = SIZES.map(() => "ok");
    assert.deepEqual(await run(sizesBody, 20_000, bare), { one: ok, together: ok, shared: 0, base64: 2 * N_LARGE });
  } finally {
    await bare.close();
    other.remove();
  }
});

test("pages carry a fresh nonce matching the policy; inline scripts without it do not run", async () => {
  const result = await run(`
    const read = async (path) => {
      const res = await fetch(path);
      return { csp: res.headers.get("Content-Security-Policy"), type: res.headers.get("Content-Type"), text: await res.text() };
    };
    const root = await read("/");
    const other = await read("/no/such/page");
    const script = document.querySelector("script[type=module]").src;
    const withQuery = await fetch(new URL(script).pathname + "?v=1");
    window.__inlineRan = false;
    // An allowed inline script would run inside appendChild; a refused one
    // is reported as a violation.
    const violation = new Promise((resolve) =>
      document.addEventListener("securitypolicyviolation", (e) => e.blockedURI === "inline" && resolve(e.effectiveDirective)));
    const el = document.createElement("script");
    el.textContent = "window.__inlineRan = true";
    document.head.appendChild(el);
    const inlineRan = window.__inlineRan;
    return {
      root, other,
      queryType: withQuery.headers.get("Content-Type"),
      queryCsp: withQuery.headers.get("Content-Security-Policy"),
      inlineRan,
      refusedBy: await violation,
    };`);
  for (const page of [result.root, result.other]) {
    assert.match(page.type, /^text\/html/);
    const nonces = [...page.text.matchAll(/nonce="(\d+)"/g)].map((m) => m[1]);
    assert.ok(nonces.length >= 1, "the page has nonce attributes");
    for (const n of nonces) assert.ok(page.csp.includes(`'nonce-${n}'`), `policy names nonce ${n}`);
    assert.ok(page.csp.includes("style-src 'self' 'unsafe-inline' blob:"));
    assert.ok(page.csp.includes("object-src 'none'"));
  }
  assert.notEqual(result.root.csp, result.other.csp, "each load gets new nonces");
  assert.match(result.queryType, /^text\/javascript/);
  assert.equal(result.queryCsp, null);
  assert.equal(result.inlineRan, false);
  assert.match(result.refusedBy, /^script-src/);
});

test("100 events from a worker thread arrive in order, none after unlisten", async () => {
  const result = await run(`
    const ipc = window.__PELIO_IPC__;
    const got = [];
    let late = 0;
    const id = await new Promise((resolve) => {
      const id = ipc.listen("test-tick", (e) => {
        got.push(e);
        if (got.length === 100) resolve(id);
      });
      ipc.invoke("test_emit_events", { count: 100 });
    });
    ipc.unlisten("test-tick", id);
    const other = ipc.listen("test-tick", () => late++);
    ipc.unlisten("test-tick", other);
    // A listener that stays: once it has all ten, every handler that could
    // still have been called has had its chance.
    await new Promise((resolve) => {
      let seen = 0;
      ipc.listen("test-tick", () => ++seen === 10 && resolve());
      ipc.invoke("test_emit_events", { count: 10 });
    });
    return {
      order: got.map((e) => e.payload.i),
      shape: got[0] && { event: got[0].event, id: got[0].id === id, text: got[0].payload.text },
      late,
      after: got.length,
    };`);
  assert.deepEqual(result.order, [...Array(100).keys()]);
  assert.deepEqual(result.shape, { event: "test-tick", id: true, text: 'a"b\\c\n\u2028' });
  assert.equal(result.late, 0);
  assert.equal(result.after, 100);
});

test("channels deliver indexed messages", async () => {
  const result = await run(`
    const ipc = window.__PELIO_IPC__;
    const got = [];
    const id = ipc.registerChannel((m) => got.push(m));
    await ipc.invoke("test_channel", { onMessage: "__CHANNEL__:" + id });
    for (let i = 0; i < 50 && got.length < 5; i++) await new Promise((r) => setTimeout(r, 20));
    return got;`);
  assert.deepEqual(result, [0, 1, 2, 3, 4].map((n) => ({ index: n, message: { n } })));
});

test("frames and outside pages cannot call commands; outside navigation is refused", async () => {
  const result = await run(`
    const loaded = (frame) => new Promise((r) => frame.addEventListener("load", r, { once: true }));
    // A frame of the page's own origin (book sections are blob: documents of it).
    const frame = document.createElement("iframe");
    frame.src = URL.createObjectURL(new Blob(["<p>a section</p>"], { type: "text/html" }));
    document.body.appendChild(frame);
    await loaded(frame);
    const w = frame.contentWindow;
    const res = await w.fetch("ipc://localhost/test_echo", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: "{}",
    });
    const status = res.status;
    frame.remove();
    // The program's own page is never framed: its policy admits blob: frames only.
    const own = document.createElement("iframe");
    own.src = "/index.html";
    document.body.appendChild(own);
    await new Promise((r) => setTimeout(r, 1000));
    let ownPage;
    try { ownPage = !!own.contentDocument?.querySelector("#root") || !!own.contentWindow.__PELIO_IPC__; } catch { ownPage = "unreadable"; }
    own.remove();
    return { status, ownPage };`);
  assert.equal(result.status, 403);
  assert.equal(result.ownPage, false);

  await session.execute("location.href = 'https://example.com/'; return null");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await session.execute("return location.origin"), "app://localhost");
  assert.equal(await session.execute("return typeof window.__PELIO_IPC__.invoke"), "function");
});
