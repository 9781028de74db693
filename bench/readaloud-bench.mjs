// Read-aloud from the click to steady playback, in Chromium with the fake
// core rendering at a given speed (seconds of computing per second of audio):
// time to the first sentence's audio, underruns and the largest gap between
// sentences. Prints BENCH lines.
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const ui = `${root}ui`;
const require = createRequire(`${ui}/package.json`);
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const { launch, openPage } = await import(pathToFileURL(`${ui}/browser-tests/harness.mjs`).href);
const { createFakeTtsCore } = await import(pathToFileURL(`${ui}/browser-tests/fakeTtsCore.mjs`).href);

const SECONDS_PER_SENTENCE = 1.5;
const SENTENCES = 12;

if (!existsSync(`${ui}/dist/index.html`)) await build({ root: ui, configFile: `${ui}/vite.config.ts`, logLevel: "silent" });
const bundled = await build({
  configFile: false,
  root: ui,
  logLevel: "silent",
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    write: false,
    minify: false,
    target: "es2022",
    lib: { entry: `${root}bench/readaloud-entry.ts`, formats: ["iife"], name: "PelioReadAloudBench", fileName: "bench" },
  },
});
const code = (Array.isArray(bundled) ? bundled : [bundled]).flatMap((r) => r.output).find((o) => o.type === "chunk").code;

const browser = await launch();
try {
  for (const speed of [0.3, 0.95]) {
    const core = createFakeTtsCore({ secondsPerSentence: SECONDS_PER_SENTENCE, renderMs: speed * SECONDS_PER_SENTENCE * 1000, renderSpeed: speed });
    const { page, close, errors } = await openPage(browser, core.handlers);
    try {
      await page.addScriptTag({ content: code });
      await page.waitForFunction(() => typeof window.PelioReadAloudBench === "object", null, { timeout: 10_000 });
      if (errors.length) throw new Error(errors.join("\n"));
      const r = await page.evaluate((n) => window.PelioReadAloudBench.measure(n), SENTENCES);
      if (process.env.PELIO_BENCH_VERBOSE) console.error(JSON.stringify(core.log.map((e) => [e.t, e.command, e.args?.renderToken ?? e.args?.id ?? ""])), JSON.stringify(r));
      if (r.played !== SENTENCES) throw new Error(`played ${r.played} of ${SENTENCES} sentences`);
      const tag = String(speed).replace(".", "_");
      console.log(`BENCH readaloud_first_audio_ms_${tag} ${r.firstAudioMs.toFixed(0)} ms`);
      console.log(`BENCH readaloud_underruns_${tag} ${r.underruns} count`);
      console.log(`BENCH readaloud_max_gap_ms_${tag} ${r.maxGapMs.toFixed(1)} ms`);
    } finally {
      await close();
    }
  }
} finally {
  await browser.close();
}
