// Drives the real program through WebKitWebDriver and prints BENCH lines.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { PROGRAM, makeSandbox, startProgram } from "../e2e/lib/webdriver.mjs";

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

// When process `pid` started, in epoch milliseconds (10 ms steps).
function processStartedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const startTicks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - startTicks / 100) * 1000;
}

// When the driven program's process started: the driver's own start-up is
// not part of the figure.
function programStartedAt(session) {
  const out = execFileSync("ps", ["-o", "pid=,comm=", "-g", String(session.driver.pid)], { encoding: "utf8" });
  const line = out.split("\n").find((l) => l.trim().split(/\s+/)[1] === "pelio");
  if (!line) throw new Error("the program's process was not found");
  return processStartedAt(line.trim().split(/\s+/)[0]);
}

// A launch as a user makes it, with no driver attached (a WebDriver session
// slows the first load down): process start to the first page's load event,
// which the start-up trace reports.
async function launchToLoadMs() {
  const own = makeSandbox();
  const child = spawn(PROGRAM, [], {
    env: { ...process.env, ...own.env, PELIO_STARTUP_TRACE: "1" },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  try {
    const startedAt = await new Promise((resolve) => child.once("spawn", () => resolve(processStartedAt(child.pid))));
    const loadedAt = await new Promise((resolve, reject) => {
      let stderr = "";
      const timer = setTimeout(() => reject(new Error(`no page within 30 s:\n${stderr}`)), 30_000);
      child.stderr.on("data", (chunk) => {
        stderr += chunk;
        if (stderr.includes("pelio-startup: page-loaded\n")) {
          clearTimeout(timer);
          resolve(Date.now());
        }
      });
      child.on("exit", (code) => reject(new Error(`exited with ${code}:\n${stderr}`)));
    });
    return loadedAt - startedAt;
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
    own.remove();
  }
}

const launches = [];
for (let i = 0; i < 3; i++) launches.push(await launchToLoadMs());
console.log(`BENCH first_paint_ms ${median(launches).toFixed(0)} ms`);

const sandbox = makeSandbox();
const session = await startProgram({ sandbox, env: { PELIO_TEST_COMMANDS: "1" } });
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

} finally {
  await session.close();
  sandbox.remove();
}
