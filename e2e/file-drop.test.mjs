import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { DRAG_SOURCE, dragTo } from "./lib/dragDrop.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

test("files dragged onto \"main\" from another program reach the page and may then be read", { timeout: 90_000 }, async () => {
  assert.ok(existsSync(DRAG_SOURCE), `${DRAG_SOURCE} is built with the program`);
  const sandbox = makeSandbox();
  const outside = join(sandbox.root, "Downloads");
  mkdirSync(outside);
  const book = join(outside, "Dropped Book é.epub");
  writeFileSync(book, "dropped bytes");
  writeFileSync(join(outside, "not-dropped.epub"), "other");
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
    await session.execute(`
      window.__drops = [];
      for (const name of ["window://drag-enter", "window://drag-over", "window://drag-drop", "window://drag-leave"])
        window.__PELIO_IPC__.listen(name, (e) => window.__drops.push({ event: e.event, payload: e.payload }));`);
    const before = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__PELIO_IPC__.invoke("plugin:fs|read_file", { path: arguments[0] }).then(() => done("read"), (e) => done(String(e)));`,
      [book]);
    assert.match(before, /^forbidden path: /);

    // The middle of the screen lies inside the centred window.
    const status = await dragTo(640, 400, [pathToFileURL(book).href, "https://example.com/elsewhere.epub"], {
      ...process.env,
      ...sandbox.env,
    });
    assert.equal(status, 0, "the window accepted the drop");
    await session.waitFor("return window.__drops.some((d) => d.event === 'window://drag-drop')");
    const drops = await session.execute("return window.__drops");
    const names = drops.map((d) => d.event);
    assert.equal(names[0], "window://drag-enter");
    assert.equal(names.at(-1), "window://drag-drop");
    assert.ok(!names.includes("window://drag-leave"), names.join());
    const [enter, drop] = [drops[0].payload, drops.at(-1).payload];
    assert.deepEqual(enter.paths, [book]);
    assert.equal(enter.type, "enter");
    assert.deepEqual({ type: drop.type, paths: drop.paths }, { type: "drop", paths: [book] });
    const size = await session.execute("return { w: window.innerWidth, h: window.innerHeight }");
    for (const { position } of [enter, drop]) {
      assert.ok(position.x >= 0 && position.x <= size.w && position.y >= 0 && position.y <= size.h, JSON.stringify(position));
    }

    // The drop let that file, and only it, into the file-system scope.
    const after = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__PELIO_IPC__;
      (async () => {
        const bytes = await ipc.invoke("plugin:fs|read_file", { path: arguments[0] });
        const other = await ipc.invoke("plugin:fs|read_file", { path: arguments[1] }).then(() => "read", (e) => String(e));
        return { text: new TextDecoder().decode(bytes), other };
      })().then(done, (e) => done({ error: String(e) }));`,
      [book, join(outside, "not-dropped.epub")]);
    assert.deepEqual(after.text, "dropped bytes", JSON.stringify(after));
    assert.match(after.other, /^forbidden path: /);
  } finally {
    await session.close();
    sandbox.remove();
  }
});
