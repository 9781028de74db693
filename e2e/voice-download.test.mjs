// Setting up a voice without a network, in the real window: the program has
// no voice on disk and its network is a closed port. Read aloud opens the
// download window, which says the page is offline; a download that fails
// stays on screen with its error and a way to retry.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { buildEpub } from "../tools/fixtures/epub.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const BOOK = buildEpub({
  identifiers: ["urn:uuid:2a3b4c5d-6e7f-4081-92a3-b4c5d6e7f809"],
  title: "The Quiet Shore",
  authors: ["Ada Fixture"],
  chapters: [{ id: "c1", title: "Shore", body: "<h1>Shore</h1><p>The tide went out and left the shells behind.</p>" }],
});

const READY = "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null";
const PLAY = '.reader-toolbar button[aria-label="Read aloud"]';

test("without a voice and without a network, a failed voice download stays on screen with a way to retry", { timeout: 120_000 }, async () => {
  const own = makeSandbox();
  const book = join(own.root, "shore.epub");
  writeFileSync(book, BOOK);
  const session = await startProgram({ sandbox: own, args: [book] });
  try {
    await session.waitFor(READY, 60_000);
    const dialog = "document.querySelector('.tts-modal[role=dialog]')";
    await session.waitFor(`const b = document.querySelector('${PLAY}'); return !!b && b.title === "TTS models not installed"`, 30_000);
    await session.execute(`document.querySelector('${PLAY}').click(); return null;`);
    await session.waitFor(`return !!${dialog}`, 10_000);
    // The sandbox's network is a closed port: the page knows it is offline before anything starts.
    assert.equal(
      await session.waitFor(`return ${dialog}.querySelector('[role=status]')?.textContent ?? false`, 40_000),
      "You're offline. Connect to the internet to download a voice.",
    );
    const button = (name) => `[...${dialog}.querySelectorAll('button')].find((b) => b.textContent.trim() === '${name}')`;
    const failure = async () => session.waitFor(`return ${dialog}?.querySelector('[role=alert]')?.textContent ?? false`, 30_000);

    // The default voice cannot be verified by this build: said at once, nothing fetched.
    await session.execute(`${button("Download")}.click(); return null;`);
    assert.equal(await failure(), "Download failedThis build of Pelio can't verify the Tavlin voice files, so it won't download them. Choose another voice model.");
    assert.ok(await session.execute(`return !!${button("Retry")} && !${button("Retry")}.disabled`));

    // Another voice tries the network and fails; the window stays with the error and Retry.
    await session.execute(
      `const select = ${dialog}.querySelector('select');
       select.value = 'kitten_mini_en_v0_8';
       select.dispatchEvent(new Event('change', { bubbles: true }));
       return null;`,
    );
    await session.waitFor(`return !${dialog}.querySelector('[role=alert]') && !!${button("Download")}`, 10_000);
    await session.execute(`${button("Download")}.click(); return null;`);
    const text = await failure();
    assert.match(text, /^Download failedDownload failed: /);
    await new Promise((r) => setTimeout(r, 1_000));
    assert.equal(await session.execute(`return ${dialog}?.querySelector('[role=alert]')?.textContent ?? null`), text, "the failure is still on screen");
    const failed = () => session.output().filter((l) => l.includes("TTS model download failed: Download failed:")).length;
    const attempts = failed();
    await session.execute(`${button("Retry")}.click(); return null;`);
    for (const end = Date.now() + 30_000; failed() === attempts; ) {
      if (Date.now() > end) throw new Error("Retry did not try again");
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.match(await failure(), /^Download failedDownload failed: /);
    if (process.env.PELIO_E2E_SHOTS) writeFileSync(join(process.env.PELIO_E2E_SHOTS, "download-failed.png"), Buffer.from(await session.screenshot(), "base64"));
  } finally {
    await session.close();
    own.remove();
  }
});
