// Drives the real program through WebKitWebDriver and prints BENCH lines.
import { execFileSync } from "node:child_process";
import { basename } from "node:path";
import { PROGRAM, launchUntilStep, makeSandbox, processStartedAt, startProgram } from "../e2e/lib/webdriver.mjs";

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

// Launches as a user makes them, with no driver attached (a WebDriver
// session slows the first load down): process start to the first page's
// load event, which the start-up trace reports.
const launches = [];
for (let i = 0; i < 3; i++) {
  const { startedAt, stepAt } = await launchUntilStep("page-loaded");
  launches.push(stepAt - startedAt);
}
console.log(`BENCH first_paint_ms ${median(launches).toFixed(0)} ms`);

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
