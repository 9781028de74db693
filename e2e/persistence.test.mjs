// What the program keeps between runs: website data in the app data folder,
// out of the page's file access, and saves that a kill cut short leave
// nothing behind at the next start.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

// Runs an async function body in the page; its resolved value comes back.
function run(session, body, args = []) {
  return session
    .executeAsync(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__PELIO_IPC__;
       const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ rejected: String(e) }));
       (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
      args,
    )
    .then((r) => {
      if (r.error !== undefined) throw new Error(r.error);
      return r.ok;
    });
}

// Every folder under `root` (itself included) and one file of each, if any.
function foldersAndFiles(root) {
  const folders = [root];
  const files = [];
  for (let i = 0; i < folders.length; i++) {
    const entries = readdirSync(folders[i], { withFileTypes: true });
    for (const e of entries) if (e.isDirectory()) folders.push(join(folders[i], e.name));
    const file = entries.find((e) => e.isFile());
    if (file) files.push(join(folders[i], file.name));
  }
  return { folders, files };
}

test("localStorage written in one run is read in the next", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  try {
    const value = `kept-${Date.now()}`;
    const first = await startProgram({ sandbox });
    try {
      await first.waitFor("return document.readyState === 'complete'");
      await first.execute("localStorage.setItem('pelio.e2e', arguments[0]); return null", [value]);
      // Closing "main" ends the program with its helper processes, and the
      // value is on disk by then.
      await first.closeWindow();
      await first.waitForProgramExit();
    } finally {
      await first.close();
    }
    assert.ok(existsSync(join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "webview")), "website data lives under the app data folder");

    const second = await startProgram({ sandbox });
    try {
      await second.waitFor("return document.readyState === 'complete'");
      assert.equal(await second.execute("return localStorage.getItem('pelio.e2e')"), value);
    } finally {
      await second.close();
    }
  } finally {
    sandbox.remove();
  }
});

test("the web view's own data folders are refused for reading and writing through the file plug-in", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    // Website data of every kind the page uses: local storage and IndexedDB.
    await run(session, `
      localStorage.setItem("pelio.e2e", "x");
      await new Promise((ok, fail) => {
        const open = indexedDB.open("pelio-e2e", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("s");
        open.onsuccess = () => { open.result.close(); ok(); };
        open.onerror = () => fail(open.error);
      });`);
    const data = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
    const webview = join(data, "webview");
    for (const end = Date.now() + 20_000; !existsSync(join(webview, "databases", "indexeddb")); ) {
      if (Date.now() > end) assert.fail(`no IndexedDB folder in ${readdirSync(webview).join(", ")}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    const roots = [webview, join(data, "webview-cache")].filter((root) => existsSync(root));
    const { folders, files } = roots.map(foldersAndFiles).reduce((a, b) => ({ folders: [...a.folders, ...b.folders], files: [...a.files, ...b.files] }));
    assert.ok(files.length > 0 && folders.length > 2, `found ${folders.length} folders, ${files.length} files`);
    const before = new Map(files.map((f) => [f, statSync(f).mtimeMs]));

    const answers = await run(
      session,
      `const [folders, files] = arguments;
       const out = [];
       for (const folder of folders) {
         out.push([folder, "read_dir", await settle(ipc.invoke("plugin:fs|read_dir", { path: folder }))]);
         out.push([folder, "write_file", await settle(ipc.invoke("plugin:fs|write_file", { path: folder + "/planted", data: [120] }))]);
         out.push([folder, "mkdir", await settle(ipc.invoke("plugin:fs|mkdir", { path: folder + "/planted-dir" }))]);
       }
       for (const file of files) {
         out.push([file, "read_file", await settle(ipc.invoke("plugin:fs|read_file", { path: file }))]);
         out.push([file, "write_file", await settle(ipc.invoke("plugin:fs|write_file", { path: file, data: [120] }))]);
         out.push([file, "remove", await settle(ipc.invoke("plugin:fs|remove", { path: file }))]);
       }
       out.push([folders[0], "remove", await settle(ipc.invoke("plugin:fs|remove", { path: folders[0], options: { recursive: true } }))]);
       return out;`,
      [folders, files],
    );
    for (const [path, command, answer] of answers)
      assert.match(answer.rejected ?? "", /^forbidden path: /, `${command} ${path}: ${JSON.stringify(answer)}`);
    for (const folder of folders) {
      assert.ok(!existsSync(join(folder, "planted")) && !existsSync(join(folder, "planted-dir")), folder);
    }
    for (const [file, mtime] of before) assert.equal(statSync(file).mtimeMs, mtime, file);
    // The book folder beside them stays open to the page.
    const book = join(data, "books", "a.epub");
    assert.deepEqual(await run(session, `return settle(ipc.invoke("plugin:fs|write_file", { path: arguments[0], data: [1, 2] }));`, [book]), { ok: null });
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("saves cut short by a kill leave no temporary file after the next start; a live writer's and the web view's stay", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  // What a kill during a save leaves: "<file>.tmp-<pid>-<n>" of a process that is gone.
  const ended = spawnSync("sh", ["-c", "echo $$"], { encoding: "utf8" });
  const dead = Number(ended.stdout.trim());
  const data = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
  const config = join(sandbox.env.XDG_CONFIG_HOME, "com.pelioapp");
  const stale = [
    join(data, `settings.json.tmp-${dead}-0`),
    join(data, `book-locations.json.tmp-${dead}-3`),
    join(data, "books", `2026_A.epub.tmp-${dead}-1`),
    join(config, `.window-state.json.tmp-${dead}-2`),
  ];
  const kept = [
    join(data, `settings.json.tmp-${process.pid}-4`), // this test is alive
    join(data, "webview", `cookies.tmp-${dead}-5`), // WebKit's folder
    join(data, "settings.json"),
  ];
  for (const file of [...stale, ...kept]) {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, "{}");
  }
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return document.readyState === 'complete'");
    for (const end = Date.now() + 20_000; stale.some((f) => existsSync(f)); ) {
      if (Date.now() > end) assert.fail(`still there: ${stale.filter((f) => existsSync(f)).join(", ")}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    for (const file of kept) assert.ok(existsSync(file), file);
  } finally {
    await session.close();
    sandbox.remove();
  }
});
