// Reading aloud in the real window with the real core: a tiny voice model in
// the sandbox's model store, a fixture book opened from the command line, and
// the play button pressed with the pointer. The page's trace hook (which the
// read-aloud driver looks up when a session starts) reports what the session
// asked the core for and what came back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { squash, traceHook } from "../ui/browser-tests/ttsTrace.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const FIXTURE_SCRIPT = fileURLToPath(new URL("../tools/fixtures/sherpa_tts_fixtures.py", import.meta.url));
// Where the core looks for the Supertonic voice: <data home>/com.pelioapp/kokoro-models/<model folder>.
const SUPERTONIC_FOLDER = "sherpa-onnx-supertonic-3-tts-int8-2026-05-11";

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  const fixtures = join(sandbox.root, "fixtures");
  execFileSync("/usr/bin/python3", [FIXTURE_SCRIPT, fixtures], { stdio: "inherit", timeout: 60_000 });
  const store = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "kokoro-models", SUPERTONIC_FOLDER);
  mkdirSync(store, { recursive: true });
  cpSync(join(fixtures, "supertonic"), store, { recursive: true });
  const book = join(sandbox.root, "lighthouse.epub");
  writeFileSync(book, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
  session = await startProgram({ sandbox, args: [book] });
  await session.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null", 60_000);
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

const PLAY = '.reader-toolbar button[aria-label="Read aloud"]';

test("Read aloud renders sentences in the core with the model from the store, plays them and moves the highlight", { timeout: 120_000 }, async () => {
  await session.execute(`(${traceHook})(); return null;`);
  // Without a saved choice the page takes the first voice model found on disk
  // (the fixture), and the button stops offering a download.
  await session.waitFor(
    `const b = document.querySelector('${PLAY}');
     return !!b && !b.disabled && b.title === "Start reading" && JSON.parse(localStorage.getItem("ttsSettings") ?? "{}").modelId === "supertonic_3_int8";`,
    30_000,
  );
  await session.pointerClick(PLAY);

  // Two sentences rendered by the core and started, each highlighted in turn,
  // and the first played to its end on the audio clock.
  const trace = await session.waitFor(
    `const t = window.__ttsTrace;
     const started = (o) => t.some((e) => e.type === "AUDIO_START" && e.ordinal === o && typeof e.selection === "string");
     return started(0) && started(1) && t.some((e) => e.type === "AUDIO_NATURAL_END" && e.ordinal === 0) && t;`,
    60_000,
  ).catch(async (error) => {
    const t = await session.execute("return window.__ttsTrace");
    const dialog = await session.execute("return document.querySelector('[role=dialog]')?.textContent ?? null");
    const errors = session.consoleErrors();
    throw new Error(`${error.message}\ntrace: ${JSON.stringify(t?.slice(0, 40))}\ndialog: ${dialog}\nconsole errors: ${errors.join("\n")}`);
  });
  const of = (type, ordinal) => trace.find((e) => e.type === type && e.ordinal === ordinal);
  for (const ordinal of [0, 1]) {
    assert.ok(of("RENDER_CALL", ordinal), `render_tts_sentence was called for sentence ${ordinal}`);
    const done = of("RENDER_COMPLETE", ordinal);
    assert.ok(done, `the core answered the render of sentence ${ordinal}`);
    assert.equal(done.sampleRate, 16000, "the fixture voice's sample rate");
    assert.ok(done.frameCount > 0, `sentence ${ordinal} came back with audio frames`);
  }
  const first = of("AUDIO_START", 0);
  const second = of("AUDIO_START", 1);
  // The voice merges the short heading into the sentence after it.
  assert.equal(squash(first.selection), "Dusk The keeper climbed the stairs at dusk, counting each step as he had for thirty years.");
  const page = await session.execute("return document.querySelector('foliate-view').lastLocation.range.toString().replace(/\\s+/g, ' ').trim()");
  const [was, now] = [squash(first.selection), squash(second.selection)];
  assert.ok(now !== "" && page.includes(`${was} ${now}`), `the highlight moved on to the next sentence: "${now}"`);
  assert.ok(trace.every((e) => e.sessionId === first.sessionId), "one session");

  await session.execute(`document.querySelector('.reader-toolbar button[aria-label="Pause reading"]')?.click(); return null;`);
  // The sandbox keeps outside services off the network; those failures are not this test's.
  assert.deepEqual(session.unexpectedConsoleErrors(), []);
});
