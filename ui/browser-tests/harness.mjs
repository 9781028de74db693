// Starts Debian's Chromium headless with the built page served from ui/dist
// at http://app.localhost/ and a fake core answering http://ipc.localhost/.
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const dist = fileURLToPath(new URL("../dist/", import.meta.url));
export const APP_ORIGIN = "http://app.localhost";
export const IPC_ORIGIN = "http://ipc.localhost";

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

export async function launch() {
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
    ],
    timeout: 30_000,
  });
}

// Opens the page with `handlers` answering commands: name -> (args) => value.
// A handler that throws a string makes the call fail with that string.
// Returns the page and the list of calls made, in order.
export async function openPage(browser, handlers = {}) {
  const context = await browser.newContext();
  const calls = [];
  await context.route(`${APP_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    let rel = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, "");
    if (rel === "" || rel.endsWith("/")) rel += "index.html";
    try {
      const body = await readFile(join(dist, rel));
      await route.fulfill({ status: 200, body, contentType: TYPES[extname(rel)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 200, body: await readFile(join(dist, "index.html")), contentType: "text/html" });
    }
  });
  await context.route(`${IPC_ORIGIN}/**`, async (route) => {
    const req = route.request();
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
    if (req.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const command = decodeURIComponent(new URL(req.url()).pathname.slice(1));
    const type = req.headers()["content-type"] ?? "";
    const args = type.includes("json") ? JSON.parse(req.postData() || "{}") : req.postDataBuffer();
    calls.push({ command, args });
    const handler = handlers[command];
    if (!handler) {
      return route.fulfill({ status: 404, headers: cors, contentType: "application/json", body: JSON.stringify(`Command ${command} not found`) });
    }
    try {
      const value = await handler(args);
      if (value instanceof Uint8Array) {
        return route.fulfill({ status: 200, headers: cors, contentType: "application/octet-stream", body: Buffer.from(value) });
      }
      return route.fulfill({ status: 200, headers: cors, contentType: "application/json", body: JSON.stringify(value ?? null) });
    } catch (error) {
      return route.fulfill({ status: 400, headers: cors, contentType: "application/json", body: JSON.stringify(String(error)) });
    }
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(`${APP_ORIGIN}/`);
  return { page, calls, errors, close: () => context.close() };
}

// Delivers an event from the fake core to the page's listeners.
export function emitEvent(page, event, payload) {
  return page.evaluate(([e, p]) => window.__PELIO_IPC__.dispatch(e, p), [event, payload]);
}
