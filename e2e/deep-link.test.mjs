// Links of the program's own scheme through real launches: the first
// launch's link is current, a second launch's replaces it and reaches the
// page; a desktop where the scheme cannot be registered costs one line on
// standard error and nothing else.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const FAILED = "Failed to register deep link schemes: ";

// Runs an async function body in the page; its resolved value comes back.
async function inPage(session, body) {
  const r = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__PELIO_IPC__;
    (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`);
  if (r.error !== undefined) throw new Error(r.error);
  return r.ok;
}

async function until(check, what, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("the first launch's link is current; a second launch's link replaces it and reaches the page", { timeout: 90_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox, args: ["pelio://voice?roomId=abc"] });
  try {
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    const first = await inPage(session, `
      window.__links = [];
      ipc.listen("deep-link://new-url", (e) => window.__links.push(e.payload));
      return ipc.invoke("plugin:deep-link|get_current");`);
    assert.deepEqual(first, ["pelio://voice?roomId=abc"]);

    // Only a launch whose one argument is a link of the scheme carries a link;
    // the hand-overs arrive in launch order, so the last one shows the rest.
    for (const args of [["mailto:a@example.invalid"], ["pelio://oauth?code=0", "b.epub"], ["pelio://oauth?code=1"]]) {
      const second = spawnSync(PROGRAM, args, { env: { ...process.env, ...sandbox.env }, encoding: "utf8", timeout: 15_000 });
      assert.equal(second.status, 0, `${args.join(" ")}: ${second.stderr}`);
    }
    await session.waitFor("return window.__links.length > 0");
    const after = await inPage(session, `return { links: window.__links, current: await ipc.invoke("plugin:deep-link|get_current") };`);
    assert.deepEqual(after, { links: [["pelio://oauth?code=1"]], current: ["pelio://oauth?code=1"] });

    // The scheme is registered with the desktop, in the sandbox's folders.
    const entry = readFileSync(join(sandbox.env.XDG_DATA_HOME, "applications", "pelio-handler-pelio.desktop"), "utf8");
    assert.match(entry, /^MimeType=x-scheme-handler\/pelio;$/m);
    assert.match(entry, new RegExp(`^Exec="${PROGRAM.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}" %u$`, "m"));
    // The default handler, in the user's list of the freedesktop.org MIME
    // application spec (read directly: asking xdg-mime takes seconds).
    // Registration runs beside the start-up, so wait for its last write.
    const defaults = await until(() => {
      try {
        const text = readFileSync(join(sandbox.env.XDG_CONFIG_HOME, "mimeapps.list"), "utf8");
        return text.includes("x-scheme-handler/pelio=") && text;
      } catch {
        return false;
      }
    }, "the default handler in mimeapps.list");
    assert.match(defaults, /^\[Default Applications\]$[^[]*^x-scheme-handler\/pelio=pelio-handler-pelio\.desktop;?$/m);
    assert.deepEqual(session.output().filter((l) => l.includes(FAILED)), []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});

// Each case spoils the desktop in its own way; the reason names what failed.
const broken = [
  {
    name: "the desktop tools are missing from PATH",
    spoil(sandbox) {
      // The driver alone stays reachable; xdg-mime is not.
      const bin = join(sandbox.root, "bin");
      mkdirSync(bin);
      const driver = spawnSync("sh", ["-c", "command -v WebKitWebDriver"], { encoding: "utf8" }).stdout.trim();
      symlinkSync(driver, join(bin, "WebKitWebDriver"));
      return { PATH: bin };
    },
    reason: /xdg-mime/,
  },
  {
    name: "the per-user applications folder cannot be made",
    spoil(sandbox) {
      // A file where the folder belongs: unwritable even for root.
      writeFileSync(join(sandbox.env.XDG_DATA_HOME, "applications"), "");
      return {};
    },
    reason: /applications/,
  },
];

for (const { name, spoil, reason } of broken) {
  test(`when ${name}, one line on standard error and the page still loads`, { timeout: 60_000 }, async () => {
    const sandbox = makeSandbox();
    const session = await startProgram({ sandbox, env: spoil(sandbox) });
    try {
      await session.waitFor("return document.querySelector('.navigation-rail__brand')?.textContent === 'Pelio'");
      const lines = await until(() => {
        const found = session.output().filter((l) => l.includes(FAILED));
        return found.length > 0 && found;
      }, "the registration failure line");
      assert.equal(lines.length, 1, lines.join("\n"));
      assert.ok(lines[0].startsWith(FAILED), lines[0]);
      assert.match(lines[0].slice(FAILED.length), reason);
      // Still serving the page's commands.
      assert.equal(await inPage(session, `return ipc.invoke("plugin:app|version");`), "0.1.58");
    } finally {
      await session.close();
      sandbox.remove();
    }
  });
}
