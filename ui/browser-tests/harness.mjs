// Starts Debian's Chromium headless with the built page served from ui/dist
// at http://app.localhost/ and a fake core answering http://ipc.localhost/.
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const dist = fileURLToPath(new URL("../dist/", import.meta.url));
// The test build: the same page with the hosted database's in-memory double
// (window.__pelioServiceDouble), for tests of the connected features.
const distTest = fileURLToPath(new URL("../dist-test/", import.meta.url));
export const APP_ORIGIN = "http://app.localhost";
export const IPC_ORIGIN = "http://ipc.localhost";
// The fake core answers only calls that carry this key, as the core does with its own.
export const INVOKE_KEY = "browser-test-invoke-key";

// The page side of the bridge as the program injects it: the same built file,
// wrapped the same way, with the test's base URL and key, in the app's top
// frame only.
const bridgeScript = readFileSync(fileURLToPath(new URL("../dist-bridge/bridge.js", import.meta.url)), "utf8");
const injectedBridge = `if (location.origin === ${JSON.stringify(APP_ORIGIN)}) (() => {
const PELIO_BRIDGE = ${JSON.stringify({ invokeKey: INVOKE_KEY, base: `${IPC_ORIGIN}/` })};
${bridgeScript}
})();`;

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".epub": "application/epub+zip",
};

// `extraArgs` adds switches for one test file (fake media devices, say).
export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--autoplay-policy=no-user-gesture-required",
      ...extraArgs,
    ],
    timeout: 30_000,
  });
}

// The argument object of a call with byte values beside it, as the core reads
// it: each byte value becomes an array of numbers.
function argsWithBytes(body) {
  const n = body.readUInt32LE(0);
  const { args, bytes } = JSON.parse(body.subarray(4, 4 + n).toString("utf8"));
  let at = 4 + n;
  for (const [key, length] of bytes) {
    args[key] = [...body.subarray(at, at + length)];
    at += length;
  }
  return args;
}

// Opens the page with `handlers` answering commands: name -> (args, request)
// => value, where request is Playwright's (for headers such as fs's "path").
// A handler that throws a string makes the call fail with that string.
// `setup(context)` runs before the page opens (extra routes, init scripts);
// routes it adds take precedence over the harness's own.
// `testBuild` serves the test build of the page instead of the program's.
// Returns the page, the list of calls made, in order, and the page's errors
// and console errors.
export async function openPage(browser, handlers = {}, { setup, waitUntil = "load", testBuild = false } = {}) {
  const context = await browser.newContext();
  const root = testBuild ? distTest : dist;
  const calls = [];
  await context.route(`${APP_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    let rel = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, "");
    if (rel === "" || rel.endsWith("/")) rel += "index.html";
    try {
      const body = await readFile(join(root, rel));
      await route.fulfill({ status: 200, body, contentType: TYPES[extname(rel)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 200, body: await readFile(join(root, "index.html")), contentType: "text/html" });
    }
  });
  await context.route(`${IPC_ORIGIN}/**`, async (route) => {
    const req = route.request();
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
    if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const command = decodeURIComponent(new URL(req.url()).pathname.slice(1));
    if (req.headers()["pelio-invoke-key"] !== INVOKE_KEY) {
      return route.fulfill({ status: 403, headers: cors, contentType: "application/json", body: JSON.stringify("Refused: the call carries no valid invoke key") });
    }
    const type = req.headers()["content-type"] ?? "";
    const args = type.includes("json") ? JSON.parse(req.postData() || "{}")
      : type === "application/x-pelio-args" ? argsWithBytes(req.postDataBuffer())
      : req.postDataBuffer();
    calls.push({ command, args });
    const handler = handlers[command];
    if (!handler) {
      return route.fulfill({ status: 404, headers: cors, contentType: "application/json", body: JSON.stringify(`Command ${command} not found`) });
    }
    try {
      const value = await handler(args, req);
      if (value instanceof Uint8Array) {
        return route.fulfill({ status: 200, headers: cors, contentType: "application/octet-stream", body: Buffer.from(value) });
      }
      return route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: JSON.stringify(value ?? null) });
    } catch (error) {
      return route.fulfill({ status: 400, headers: cors, contentType: "application/json", body: JSON.stringify(String(error)) });
    }
  });
  await context.addInitScript({ content: injectedBridge });
  if (setup) await setup(context);
  const page = await context.newPage();
  const errors = [];
  const consoleErrors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.on("console", (m) => {
    if (m.type() === "error") consoleErrors.push(m.text());
  });
  await page.goto(`${APP_ORIGIN}/`, { waitUntil });
  return { page, calls, errors, consoleErrors, close: () => context.close() };
}

// Delivers an event from the fake core to the page's listeners.
export function emitEvent(page, event, payload) {
  return page.evaluate(([e, p]) => window.__PELIO_IPC__.dispatch(e, p), [event, payload]);
}

// A fake Android platform whose "back-button" listeners the test can fire:
// `handlers` for the page, `listeners` as registered, `press(page)` delivers
// one press to the single live listener (and asserts there is exactly one).
export function androidBackButton() {
  const listeners = [];
  const handlers = {
    "plugin:os|platform": () => "android",
    "plugin:app|register_listener": ({ event, handler }) => {
      const id = Number(String(handler).split(":")[1]);
      listeners.push({ event, id, live: true });
      return id;
    },
    "plugin:app|remove_listener": ({ channelId }) => {
      for (const l of listeners) if (l.id === channelId) l.live = false;
      return null;
    },
  };
  const press = async (page) => {
    const live = listeners.filter((l) => l.live && l.event === "back-button");
    if (live.length !== 1) throw new Error(`expected one back-button listener, found ${live.length}`);
    await page.evaluate((id) => window.__PELIO_IPC__.channel(id, { index: (window.__backIndex = (window.__backIndex ?? -1) + 1), message: {} }), live[0].id);
  };
  return { handlers, listeners, press };
}

// The loopback address that tests give the page for its outside services;
// nothing listens there, the test's routes answer.
export const LOOPBACK = "http://127.0.0.1:9";
export const LOOPBACK_WEBSOCKET = "ws://127.0.0.1:9/runtime/session";
export const LOOPBACK_DSN = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1";

// An init script that points the page's outside services at LOOPBACK and
// sets further local-storage keys before the page's own scripts run.
export function loopbackSettings(context, extraStorage = {}) {
  const settings = {
    connectivityProbeBase: LOOPBACK,
    analyticsHost: LOOPBACK,
    errorReportingDsn: LOOPBACK_DSN,
    fontStylesheetBase: LOOPBACK,
    dbApiUri: LOOPBACK,
    dbWebSocketUri: LOOPBACK_WEBSOCKET,
    webServiceOrigin: LOOPBACK,
  };
  return context.addInitScript(
    ([s, extra]) => {
      if (location.hostname !== "app.localhost") return;
      localStorage.setItem("pelio.settings.loopback", JSON.stringify(s));
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [settings, extraStorage],
  );
}

// Records what the page sends to LOOPBACK: analytics (/api/send) bodies and
// error-report envelopes. `probe(route)` answers "/generate_204".
export async function recordLoopback(context, { probe } = {}) {
  const analytics = [];
  const reports = [];
  await context.route(`${LOOPBACK}/**`, async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
    if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    if (url.pathname === "/api/send") {
      analytics.push(JSON.parse(req.postData() ?? "null"));
      return route.fulfill({ status: 200, headers: cors, contentType: "text/plain", body: "" });
    }
    if (url.pathname.includes("/envelope/")) {
      const lines = (req.postData() ?? "").split("\n").filter(Boolean).map((l) => {
        try {
          return JSON.parse(l);
        } catch {
          return null;
        }
      });
      reports.push(...lines.filter((l) => l && l.exception));
      return route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: "{}" });
    }
    if (url.pathname === "/generate_204" && probe) return probe(route);
    return route.fulfill({ status: 404, headers: cors, body: "" });
  });
  return { analytics, reports };
}

export async function until(check, ms = 15_000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Resizes the page and waits until it has laid out at the new width.
export async function resize(page, width, height) {
  await page.setViewportSize({ width, height });
  await page.waitForFunction((w) => window.innerWidth === w && new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))), width);
}

// What the shell asks of the core at start, answered plainly, plus `extra`.
export function shellCore(extra = {}) {
  return {
    set_titlebar_theme: () => null,
    take_webview_health_report: () => null,
    "plugin:app|version": () => "0.1.58",
    "plugin:os|platform": () => "linux",
    check_tts_models: () => false,
    ...extra,
  };
}
