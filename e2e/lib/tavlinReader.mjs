// The program with a small generated Tavlin voice in its model store and a
// book opened from the command line, for the read-aloud tests of the real
// window; the page's trace hook is installed once the book is shown.
//
//   const reader = await openWithTavlinVoice("harbour.epub", bytes);
//   await reader.press("Read aloud");   ...   await reader.close();
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { traceHook } from "../../ui/browser-tests/ttsTrace.mjs";
import { makeSandbox, startProgram } from "./webdriver.mjs";

const FIXTURE_MODEL = fileURLToPath(new URL("../../build/runtime/tavlin-tts/tests/tavlin_fixture_model", import.meta.url));
// Where the core looks for the Tavlin voice: <data home>/com.pelioapp/kokoro-models/<model folder>.
const TAVLIN_FOLDER = ["com.pelioapp", "kokoro-models", "tavlin-en-35m-weights-v1"];

/** Script answering whether the reader shows the open book. */
export const READER_READY = "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null";
/** The reader toolbar's button of that label. */
export const toolbarButton = (label) => `.reader-toolbar button[aria-label="${label}"]`;

export async function openWithTavlinVoice(fileName, bytes) {
  const sandbox = makeSandbox();
  execFileSync(FIXTURE_MODEL, [join(sandbox.env.XDG_DATA_HOME, ...TAVLIN_FOLDER)], { stdio: "inherit", timeout: 60_000 });
  const book = join(sandbox.root, fileName);
  writeFileSync(book, bytes);
  const session = await startProgram({ sandbox, args: [book] });
  await session.waitFor(READER_READY, 60_000);
  await session.execute(`(${traceHook})(); return null;`);
  return {
    session,
    /** Presses a toolbar button with the pointer, as a user does: the focus moves to it. */
    async press(label) {
      await session.waitFor(`const b = document.querySelector('${toolbarButton(label)}'); return !!b && !b.disabled`, 30_000);
      await session.pointerClick(toolbarButton(label));
    },
    async close() {
      await session.close();
      sandbox.remove();
    },
  };
}
