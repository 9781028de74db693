// Drives the real program through WebKitWebDriver and prints BENCH lines.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { PROGRAM, launchUntilStep, makeSandbox, processStartedAt, startProgram } from "../e2e/lib/webdriver.mjs";
import { epubFixtures } from "../tools/fixtures/epub.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function roundTrips(session, command, args, n) {
  return session.executeAsync(
    `const [command, args, n, done] = arguments;
     (async () => {
       const ipc = window.__PELIO_IPC__;
       await ipc.invoke(command, args);
       const times = [];
       for (let i = 0; i < n; i++) {
         const t = performance.now();
         await ipc.invoke(command, args);
         times.push(performance.now() - t);
       }
       return times;
     })().then(done, (e) => done(String(e)));`,
    [command, args, n],
    60_000,
  );
}

function rssMb(session) {
  const out = execFileSync("ps", ["-o", "rss=,comm=", "-g", String(session.driver.pid)], { encoding: "utf8" });
  let kb = 0;
  for (const line of out.split("\n")) {
    const [rss, ...name] = line.trim().split(/\s+/);
    if (!rss || name.join(" ").startsWith("WebKitWebDriver")) continue;
    kb += Number(rss);
  }
  return kb / 1024;
}

// When the driven program's process started: the driver's own start-up is
// not part of the figure.
function programStartedAt(session) {
  const out = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(session.driver.pid)], { encoding: "utf8" });
  // ps names a process by the first 15 bytes of its file name.
  const name = basename(PROGRAM).slice(0, 15);
  const line = out.split("\n").find((l) => l.trim().split(/\s+/)[1] === name);
  if (!line) throw new Error("the program's process was not found");
  return processStartedAt(line.trim().split(/\s+/)[0]);
}

// The bare WebKitGTK program: window, web view, a one-line page.
const BARE = fileURLToPath(new URL("../build/bench/webkit_bare_start", import.meta.url));
const LAUNCHES = 15;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Proportional set size of `root` and every process it started (web,
// network and sandbox processes), in MB, by process: shared libraries are
// split between the processes that map them instead of counted in each.
function processTreePss(root) {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      parents.set(Number(pid), { comm, ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) });
    } catch {
      // ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++)
    for (const [pid, p] of parents) if (p.ppid === tree[i]) tree.push(pid);
  const processes = [];
  for (const pid of tree) {
    let rollup;
    try {
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const kb = (field) => Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
    processes.push({ pid, comm: parents.get(pid)?.comm, mb: kb("Pss") / 1024, anon: kb("Pss_Anon") / 1024, file: kb("Pss_File") / 1024 });
  }
  return { mb: processes.reduce((sum, p) => sum + p.mb, 0), processes };
}

// The figure once the program has settled: at least 3 s after the step,
// then until it has moved by less than 1 MB for 2 s (at most 20 s).
async function settledPss(root) {
  await sleep(3000);
  const samples = [processTreePss(root)];
  for (let i = 0; i < 20; i++) {
    await sleep(1000);
    samples.push(processTreePss(root));
    const recent = samples.slice(-3).map((s) => s.mb);
    if (recent.length === 3 && Math.max(...recent) - Math.min(...recent) < 1) break;
  }
  return samples.at(-1);
}

const verbose = (what, pss) => {
  if (!process.env.PELIO_BENCH_VERBOSE) return;
  console.error(`${what}: ${pss.mb.toFixed(1)} MB PSS`);
  for (const p of pss.processes)
    console.error(`  ${p.pid} ${p.comm}: ${p.mb.toFixed(1)} MB (anon ${p.anon.toFixed(1)}, file ${p.file.toFixed(1)})`);
};
const figure = (mb) => `${mb.toFixed(0)} MB`;

// Launches as a user makes them, with no driver attached (a WebDriver
// session slows the first load down): process start to the first page's
// load event, which the start-up trace reports. Pelio and the bare program
// take turns, so that a change in the machine's load meets both, and which
// of the two goes first alternates, so that neither always starts right
// after the other has ended.
const launches = { pelio: [], bare: [] };
const pair = [["pelio", undefined], ["bare", BARE]];
for (let i = 0; i < LAUNCHES; i++) {
  for (const [name, program] of i % 2 === 0 ? pair : [...pair].reverse()) {
    const { startedAt, stepAt } = await launchUntilStep("page-loaded", { program });
    launches[name].push(stepAt - startedAt);
  }
}
const paint = { pelio: median(launches.pelio), bare: median(launches.bare) };
console.log(`BENCH first_paint_ms ${paint.pelio.toFixed(0)} ms`);
console.log(`BENCH webkit_bare_load_ms ${paint.bare.toFixed(0)} ms`);
console.log(`BENCH first_paint_ratio ${(paint.pelio / paint.bare).toFixed(2)} x`);

// Memory of each program left open after start.
const idle = {};
for (const [name, program] of [["pelio", undefined], ["bare", BARE]]) {
  idle[name] = (await launchUntilStep("page-loaded", { program, whileRunning: settledPss })).during;
  verbose(`${name} idle`, idle[name]);
}
console.log(`BENCH idle_pss_mb ${figure(idle.pelio.mb)}`);
console.log(`BENCH webkit_bare_idle_pss_mb ${figure(idle.bare.mb)}`);
console.log(`BENCH idle_pss_ratio ${(idle.pelio.mb / idle.bare.mb).toFixed(2)} x`);

// With a book open, against the reader a GNOME user would pick instead
// (also WebKitGTK), when Debian's package is installed.
if (spawnSync("sh", ["-c", "command -v foliate"]).status === 0) {
  const dir = mkdtempSync(join(tmpdir(), "pelio-bench-book-"));
  try {
    const book = join(dir, "lighthouse.epub");
    writeFileSync(book, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
    const open = {};
    for (const [name, program, step] of [["pelio", undefined, "page-loaded"], ["foliate", "foliate", null]]) {
      open[name] = (await launchUntilStep(step, { program, args: [book], whileRunning: settledPss })).during;
      verbose(`${name} with a book`, open[name]);
    }
    console.log(`BENCH book_open_pss_mb ${figure(open.pelio.mb)}`);
    console.log(`BENCH foliate_book_open_pss_mb ${figure(open.foliate.mb)}`);
    console.log(`BENCH book_open_pss_vs_foliate ${(open.pelio.mb / open.foliate.mb).toFixed(2)} x`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
} else {
  console.log("skipped book_open_pss_vs_foliate: Debian's foliate is not installed (apt-get install foliate)");
}

const sandbox = makeSandbox();
const session = await startProgram({ sandbox });
try {
  await session.waitFor("return document.readyState === 'complete' && !!document.querySelector('.app-shell')");
  const paintedAt = await session.execute(`
    const p = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByType("paint")[0];
    return performance.timeOrigin + (p ? p.startTime : performance.timing.loadEventEnd - performance.timeOrigin);`);
  console.log(`BENCH first_paint_driven_ms ${(paintedAt - programStartedAt(session)).toFixed(0)} ms`);

  // Memory once the started program has settled, before the command loads.
  await new Promise((r) => setTimeout(r, 3000));
  console.log(`BENCH idle_rss_mb ${rssMb(session).toFixed(0)} MB`);
  if (process.env.PELIO_BENCH_VERBOSE) console.error(execFileSync("ps", ["-o", "rss=,comm=", "-g", String(session.driver.pid)], { encoding: "utf8" }));

  const json = await roundTrips(session, "test_echo", { text: "hello", n: 1 }, 100);
  if (!Array.isArray(json)) throw new Error(json);
  console.log(`BENCH ipc_json_ms ${median(json).toFixed(2)} ms`);

  const binary = await roundTrips(session, "test_bytes_of_size", { size: 1 << 20 }, 30);
  if (!Array.isArray(binary)) throw new Error(binary);
  console.log(`BENCH ipc_binary_1mb_ms ${median(binary).toFixed(2)} ms`);

  // The other way: a 1 MB Uint8Array argument, hashed by the core; and an
  // argument object of 200 000 keys, read and refused.
  const upload = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const ipc = window.__PELIO_IPC__;
       const data = new Uint8Array(1 << 20).map((_, i) => i & 255);
       const many = {};
       for (let i = 0; i < 200000; i++) many[i] = i & 255;
       const time = async (args) => {
         const t = performance.now();
         await ipc.invoke("calculate_file_hash", args).catch(() => null);
         return performance.now() - t;
       };
       await time({ data });
       const bytes = [], keys = [];
       for (let i = 0; i < 10; i++) bytes.push(await time({ data }));
       for (let i = 0; i < 5; i++) keys.push(await time({ data: many }));
       return { bytes, keys };
     })().then(done, (e) => done(String(e)));`,
    [],
    120_000,
  );
  if (typeof upload === "string") throw new Error(upload);
  console.log(`BENCH ipc_bytes_arg_1mb_ms ${median(upload.bytes).toFixed(2)} ms`);
  console.log(`BENCH ipc_args_200k_keys_ms ${median(upload.keys).toFixed(0)} ms`);

} finally {
  await session.close();
  sandbox.remove();
}
