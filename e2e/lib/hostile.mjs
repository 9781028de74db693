// Shared by the end-to-end tests of hostile books, calls and sources: the
// program's memory (PSS of the program and its web processes), trivial
// scripts that must be answered in time, and a sandboxed program under watch.
//
//   programPssMb(groupPid)        proportional set size of the program and its web processes
//   watchPss(groupPid)            samples it every 100 ms: { peak(), stop() }
//   answer(session, script)       a trivial script, answered within ANSWER_MS or a failure
//   keepAnswering(session, ...)   polls a script until a condition holds, every answer in time
//   withProgram(options, body)    a sandboxed program under watch, checked and closed after `body`
//   toastsScript, libraryFiles(sandbox), dragFiles(paths, sandbox)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { dragTo } from "./dragDrop.mjs";
import { makeSandbox, startProgram } from "./webdriver.mjs";

export const ANSWER_MS = 1_000;
export const PEAK_PSS_MB = 1_024;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** PSS in MB of every process in the process group of `groupPid` (the program and its web processes), the driver left out. */
export function programPssMb(groupPid) {
  let total = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const group = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
      if (group !== groupPid || comm.startsWith("WebKitWebDriver")) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${name}/smaps_rollup`, "utf8"));
      if (pss) total += Number(pss[1]) / 1024;
    } catch {
      // the process ended while being read
    }
  }
  return total;
}

/** Samples programPssMb every `intervalMs`; `stop()` takes a last sample and gives the peak. */
export function watchPss(groupPid, intervalMs = 100) {
  let peak = 0;
  const sample = () => (peak = Math.max(peak, programPssMb(groupPid)));
  const timer = setInterval(sample, intervalMs);
  return {
    peak: () => peak,
    stop() {
      clearInterval(timer);
      return sample();
    },
  };
}

/** Runs a trivial script; a failure names the wait when no answer comes within `ms`. */
export async function answer(session, script = "return 1", ms = ANSWER_MS) {
  const started = Date.now();
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`the page did not answer a trivial script within ${ms} ms`)), ms);
  });
  try {
    const value = await Promise.race([session.execute(script), late]);
    return { value, ms: Date.now() - started };
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Asks `script` every 200 ms, each answer within ANSWER_MS, until `until`
 * holds for its value (within `within` ms), then for `afterwards` ms more;
 * gives the value and the slowest answer. `pss`, when given, must stay under
 * PEAK_PSS_MB all along, so that a runaway page is stopped at once.
 */
export async function keepAnswering(session, script, until, { within = 60_000, afterwards = 2_000, pss } = {}) {
  let slowest = 0;
  let found;
  const end = Date.now() + within;
  for (let after = Infinity; Date.now() < after; ) {
    const { value, ms } = await answer(session, script);
    slowest = Math.max(slowest, ms);
    if (after === Infinity && until(value)) {
      found = value;
      after = Date.now() + afterwards;
    }
    if (after === Infinity && Date.now() > end) assert.fail(`not within ${within} ms; last answer: ${JSON.stringify(value)}`);
    if (pss) assert.ok(pss.peak() < PEAK_PSS_MB, `peak PSS ${Math.round(pss.peak())} MB`);
    await sleep(200);
  }
  return { value: found, slowest };
}

export const toastsScript = "return [...document.querySelectorAll('.toast')].map((t) => t.textContent)";
export const shellScript = "return document.readyState === 'complete' && !!document.querySelector('.app-shell')";
export const readerScript = "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader')?.dataset.state ?? null";

// The web-content processes of the program (ps shows 15 characters of the name).
export function webProcesses(groupPid) {
  const out = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(groupPid)], { encoding: "utf8" });
  return out
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter(([, comm]) => comm === "WebKitWebProces")
    .map(([pid]) => Number(pid));
}

export const dataDir = (sandbox) => join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
// A fresh profile gets the starter book; the tests look past it.
export const isStarter = (file) => file.endsWith("_The_Night_Reader.epub");

/** The library's books and saved positions, the starter book left out. */
export function libraryFiles(sandbox) {
  const folder = join(dataDir(sandbox), "books");
  const books = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".epub") && !isStarter(f)) : [];
  const file = join(dataDir(sandbox), "book-locations.json");
  const positions = existsSync(file) ? Object.keys(JSON.parse(readFileSync(file, "utf8"))).filter((f) => !isStarter(f)) : [];
  return { books, positions };
}

/**
 * Starts the program in a sandbox (`sandbox`, or a fresh one removed
 * afterwards) with `args`, waits for the shell with the page answering, and
 * runs `body({ session, sandbox, pss })` while PSS is watched; the peak must
 * stay under PEAK_PSS_MB. `prepare(sandbox)` runs before the start.
 */
export async function withProgram({ args = [], sandbox: given, prepare } = {}, body) {
  const sandbox = given ?? makeSandbox();
  try {
    await prepare?.(sandbox);
    const session = await startProgram({ sandbox, args: typeof args === "function" ? args(sandbox) : args });
    const pss = watchPss(session.driver.pid);
    try {
      await session.waitFor(shellScript, 30_000);
      const result = await body({ session, sandbox, pss });
      const peak = pss.stop();
      assert.ok(peak < PEAK_PSS_MB, `peak PSS of the program and its web processes ${Math.round(peak)} MB`);
      return result;
    } finally {
      pss.stop();
      await session.close();
    }
  } finally {
    if (!given) sandbox.remove();
  }
}

/** Drags `paths` from another X client onto the middle of the screen (inside the centred window); resolves when dropped. */
export async function dragFiles(paths, sandbox) {
  const status = await dragTo(640, 400, paths.map((p) => pathToFileURL(p).href), { ...process.env, ...sandbox.env });
  if (status !== 0) throw new Error(`the drag helper exited with ${status}`);
}
