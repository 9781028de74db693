// The first second of a start as a user sees it: with the dark theme saved,
// the window is sampled from the moment it maps until well after the
// interface has painted, and no sample may be brighter than the dark
// interface itself (no grey window, no white view, no light first style).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { USER_PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const SAMPLER = process.env.PELIO_FRAME_SAMPLER ?? join(repo, "build", "e2e", "pelio-e2e-frame-sampler");
// After the page's load event the interface renders its first screen; the
// samples go on this long past it, so that the settled interface is seen.
const AFTER_LOAD_MS = 3_000;
// Brightness (0..255) a sample may have above the settled dark interface:
// the library's loading shimmer and the like. The light theme's page is
// about 245, the window's grey and the empty view's white more.
const TOLERANCE = 12;

function settingsTheme(sandbox) {
  try {
    return JSON.parse(readFileSync(join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "settings.json"), "utf8")).theme;
  } catch {
    return undefined;
  }
}

// Starts the program a user runs in `sandbox` with the sampler watching its
// window; answers the samples and when the page loaded (ms since the launch).
async function sampledStart(sandbox) {
  const launched = Date.now();
  const program = spawn(USER_PROGRAM, [], {
    env: { ...process.env, ...sandbox.env, PELIO_STARTUP_TRACE: "1" },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  const sampler = spawn(SAMPLER, ["--pid", String(program.pid), "--interval-ms", "20", "--duration-ms", "30000"], {
    env: process.env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  let samplesText = "";
  sampler.stdout.setEncoding("utf8");
  sampler.stdout.on("data", (chunk) => (samplesText += chunk));
  const samplerDone = new Promise((ok) => sampler.on("exit", ok));
  let stderr = "";
  try {
    const loadedAt = await new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`the page did not load within 60 s:\n${stderr}`)), 60_000);
      program.stderr.on("data", (chunk) => {
        stderr += chunk;
        if (stderr.includes("pelio-startup: page-loaded\n")) {
          clearTimeout(timer);
          ok(Date.now() - launched);
        }
      });
      program.on("exit", (code) => fail(new Error(`the program exited with ${code}:\n${stderr}`)));
    });
    await new Promise((r) => setTimeout(r, AFTER_LOAD_MS));
    return { loadedAt, samplesText };
  } finally {
    try {
      process.kill(-program.pid, "SIGKILL");
    } catch {
      // already gone
    }
    await samplerDone;
  }
}

test("with the dark theme saved, no frame from launch to the painted interface is lighter than the dark interface", { timeout: 150_000 }, async (t) => {
  assert.ok(existsSync(SAMPLER), `${SAMPLER} is built with the program`);
  const sandbox = makeSandbox();
  try {
    // A first run in which the user keeps the dark theme; the page keeps it
    // for the core's next start, too.
    const session = await startProgram({ sandbox });
    try {
      await session.waitFor("return !!document.querySelector('.app-shell')", 30_000);
      await session.reload(`localStorage.setItem("userSettings", JSON.stringify({ showGettingStarted: true, selectedTab: "home", wallpaper: null, theme: "dark" }))`);
      await session.waitFor("return document.documentElement.classList.contains('dark') && !!document.querySelector('.app-shell')");
      const end = Date.now() + 10_000;
      while (settingsTheme(sandbox) !== "dark" && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.equal(settingsTheme(sandbox), "dark", "the theme is kept in settings.json");
    } finally {
      await session.close();
    }

    const { loadedAt, samplesText } = await sampledStart(sandbox);
    const samples = samplesText
      .trim()
      .split("\n")
      .filter(Boolean)
      .map((line) => {
        const [ms, luma] = line.split(" ");
        return { ms: Number(ms), luma: Number(luma) };
      });
    t.diagnostic(`page loaded at ${loadedAt} ms; ${samples.length} samples from ${samples[0]?.ms} ms: ${samples.map((s) => `${s.ms}:${Math.round(s.luma)}`).join(" ")}`);
    assert.ok(samples.length >= 20, `the window was sampled (${samples.length} samples)`);
    assert.ok(samples[0].ms < loadedAt, `sampling began before the page loaded (${samples[0].ms} ms, loaded at ${loadedAt} ms)`);
    const settled = samples.slice(-10).map((s) => s.luma);
    const interfaceLuma = Math.max(...settled);
    // The settled screen is the dark interface (the light theme's page is about 245).
    assert.ok(interfaceLuma < 60, `the interface settled dark (${interfaceLuma})`);
    const bright = samples.filter((s) => s.luma > interfaceLuma + TOLERANCE);
    assert.deepEqual(
      bright.map((s) => `${s.ms} ms: ${Math.round(s.luma)}`),
      [],
      `frames lighter than the dark interface (${Math.round(interfaceLuma)})`,
    );
  } finally {
    sandbox.remove();
  }
});
