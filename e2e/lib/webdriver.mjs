// Drives the real program through WebKitWebDriver, with its own HOME and XDG
// folders, under hard timeouts. Needs a display and a session bus (the test
// runner provides both with xvfb-run and dbus-run-session).
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
// The test twin: the program with the test-only commands and WebDriver
// sessions ("--automation"), built from the same objects as the one a user runs.
export const PROGRAM = process.env.PELIO_BINARY ?? join(repo, "build", "pelio-test");
// The program a user runs: neither hook, so no driver can attach to it.
export const USER_PROGRAM = process.env.PELIO_USER_BINARY ?? join(repo, "build", "pelio");
// The test twin with the test build of the page: the hosted database is the
// in-memory double, driven through window.__pelioServiceDouble.
export const TEST_SERVICES_PROGRAM = process.env.PELIO_TEST_SERVICES_BINARY ?? join(repo, "build", "pelio-test-services");

// When process `pid` started, in epoch milliseconds (10 ms steps).
export function processStartedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const startTicks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - startTicks / 100) * 1000;
}

// Launches the program a user runs (no driver), in a sandbox of its own
// (in a shared one it would be a second instance) with the start-up trace
// on, until the trace names `step`; then awaits `whileRunning(pid)`, if
// given, and stops it and its web processes. Answers the trace's output,
// when the process started and when the step came (epoch milliseconds).
// `program` and `args` launch another program the same way (the benchmark's
// bare WebKitGTK program writes the same trace line); a null `step` does not
// wait for a trace.
export async function launchUntilStep(step, { program = USER_PROGRAM, args = [], whileRunning } = {}) {
  const own = makeSandbox();
  const child = spawn(program, args, {
    env: { ...process.env, ...own.env, PELIO_STARTUP_TRACE: "1" },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  let stderr = "";
  try {
    const startedAt = await new Promise((ok) => child.once("spawn", () => ok(processStartedAt(child.pid))));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const stepAt = await new Promise((ok, fail) => {
      if (step === null) return ok(Date.now());
      const timer = setTimeout(() => fail(new Error(`no start-up step ${step} within 30 s:\n${stderr}`)), 30_000);
      child.stderr.on("data", () => {
        if (stderr.includes(`pelio-startup: ${step}\n`)) {
          clearTimeout(timer);
          ok(Date.now());
        }
      });
      child.on("exit", (code) => fail(new Error(`exited with ${code}:\n${stderr}`)));
    });
    const during = whileRunning ? await whileRunning(child.pid) : undefined;
    return { stderr, startedAt, stepAt, during };
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
    own.remove();
  }
}

async function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
    srv.on("error", fail);
  });
}

// A fresh sandbox of user folders; reuse one across launches to test what persists.
export function makeSandbox() {
  const root = mkdtempSync(join(tmpdir(), "pelio-e2e-"));
  const env = {
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  // A session bus of its own: programs of one sandbox meet there as first and
  // second instance, and never those of another test.
  const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], {
    encoding: "utf8",
    timeout: 10_000,
  });
  const [address, pid] = (bus.stdout ?? "").trim().split("\n");
  if (bus.status !== 0 || !address) throw new Error(`dbus-daemon did not start: ${bus.stderr}`);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  // Outside services (update checks, crash reports) meet a closed loopback
  // port instead of the network; loopback servers of the tests stay direct.
  for (const name of ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"]) env[name] = "http://127.0.0.1:9";
  for (const name of ["no_proxy", "NO_PROXY"]) env[name] = "localhost,127.0.0.1";
  return {
    root,
    env,
    remove: () => {
      try {
        process.kill(Number(pid), "SIGTERM");
      } catch {
        // already gone
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

const OFFLINE_SERVICE_ERRORS = [/CONSOLE ERROR ❌ Update check failed:/, /CONSOLE NETWORK ERROR WebSocket connection to 'wss:\/\/[^']*\/runtime\/session\?app_id=/];

export class Session {
  constructor(driver, base, id) {
    this.driver = driver;
    this.base = base;
    this.id = id;
  }

  async #call(method, path, body, ms = 20_000) {
    const res = await withTimeout(
      fetch(`${this.base}/session/${this.id}${path}`, {
        method,
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      }),
      ms,
      `${method} ${path}`,
    );
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs a script body in the page; `return` gives its value back.
  execute(script, args = []) {
    return this.#call("POST", "/execute/sync", { script, args });
  }

  // Runs an async script; the body calls arguments[arguments.length - 1](value).
  executeAsync(script, args = [], ms = 20_000) {
    return this.#call("POST", "/execute/async", { script, args }, ms + 5_000);
  }

  async waitFor(script, ms = 15_000) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await this.execute(script);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // Runs `script` (which may set storage) and reloads the page; answers once
  // the new document has loaded, so a later wait cannot see the old page.
  async reload(script = "", args = [], ms = 20_000) {
    await this.execute(`${script}; window.__pelioOldDocument = true; location.reload(); return true;`, args);
    const end = Date.now() + ms;
    for (;;) {
      try {
        if (await this.execute("return !window.__pelioOldDocument && document.readyState === 'complete'")) return;
      } catch (error) {
        if (Date.now() > end) throw error;
      }
      if (Date.now() > end) throw new Error("timed out waiting for the page to reload");
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  title() {
    return this.#call("GET", "/title");
  }

  // The window's outer rectangle {x, y, width, height}.
  windowRect() {
    return this.#call("GET", "/window/rect");
  }

  // Asks for a new rectangle (any of x, y, width, height); the window
  // manager, when there is one, has the last word.
  setWindowRect(rect) {
    return this.#call("POST", "/window/rect", rect);
  }

  // Sends input (WebDriver action sequences); answers once the page took it.
  actions(sequences, ms = 30_000) {
    return this.#call("POST", "/actions", { actions: sequences }, ms);
  }

  // Clicks the middle of the element `selector` names with the mouse, as a
  // user does: the element gets the focus a real click gives.
  async pointerClick(selector) {
    const box = await this.execute(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`,
      [selector],
    );
    await this.clickAt(box);
  }

  // Clicks the mouse at a point of the viewport ({x, y}).
  clickAt({ x, y }) {
    return this.actions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: "viewport", x, y, duration: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
  }

  // Lines the program has written to its standard output so far.
  output() {
    return [...this.driver.output];
  }

  // The page's console errors so far (script, network and other sources).
  consoleErrors() {
    return this.output().filter((line) => /\bCONSOLE (\S+ )?ERROR\b/.test(line));
  }

  // The console errors besides those of outside services that the sandbox
  // keeps off the network (the update check, the hosted database's session).
  unexpectedConsoleErrors() {
    return this.consoleErrors().filter((line) => !OFFLINE_SERVICE_ERRORS.some((pattern) => pattern.test(line)));
  }

  // WebKit's snapshot now and then fails once with "unknown error" while the
  // window repaints; a second try a moment later gets the picture.
  // Without accelerated compositing (where OpenGL is software only) WebKit
  // answers a screenshot after the page's next paint, which a page at rest
  // never makes: a transparent pixel in a corner keeps it painting for a
  // second.
  async screenshot() {
    await this.execute(`const dot = document.createElement("div");
      dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
      document.documentElement.append(dot);
      let frame = 0;
      const tick = () => {
        dot.style.backgroundColor = frame % 2 ? "transparent" : "rgba(0, 0, 0, 0.004)";
        if (++frame < 60) requestAnimationFrame(tick);
        else dot.remove();
      };
      requestAnimationFrame(tick);
      return true;`);
    try {
      return await this.#call("GET", "/screenshot");
    } catch (error) {
      if (!String(error.message).includes("unknown error")) throw error;
      await new Promise((r) => setTimeout(r, 500));
      return this.#call("GET", "/screenshot");
    }
  }

  // Moves or resizes the window (outer size, in logical pixels).
  setWindowRect(rect) {
    return this.#call("POST", "/window/rect", rect);
  }

  // Closes the window the way a user does; the program should then exit.
  async closeWindow() {
    try {
      await withTimeout(fetch(`${this.base}/session/${this.id}/window`, { method: "DELETE" }), 10_000, "closing the window");
    } catch {
      // The program may be gone before it answers.
    }
  }

  // The names of the processes still running under the driver (the program
  // and its web processes), without the driver itself.
  programProcesses() {
    let out = "";
    try {
      out = execFileSync("ps", ["-o", "comm=", "-g", String(this.driver.pid)], { encoding: "utf8" });
    } catch {
      // no process left in the group
    }
    return out.split("\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("WebKitWebDriver"));
  }

  // Waits until the program and its helpers have ended on their own.
  async waitForProgramExit(ms = 15_000) {
    const end = Date.now() + ms;
    while (this.programProcesses().length > 0) {
      if (Date.now() > end) throw new Error(`still running: ${this.programProcesses().join(", ")}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async close() {
    try {
      await withTimeout(fetch(`${this.base}/session/${this.id}`, { method: "DELETE" }), 10_000, "closing the session");
    } catch {
      // A hung shutdown is ended by stopping the driver below.
    }
    this.driver.stop();
  }
}

// Starts WebKitWebDriver and a session of the program (`binary`, the build's
// by default) with `args`.
export async function startProgram({ sandbox, args = [], env = {}, binary = PROGRAM } = {}) {
  const port = await freePort();
  const driverEnv = { ...process.env, ...(sandbox?.env ?? {}), ...env };
  const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: driverEnv,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  // The program's output, passed on to ours and kept by line. Under
  // automation it carries the page's console, one "CONSOLE [<source>] <level>
  // <message>" line per message.
  const output = [];
  for (const [stream, sink] of [[child.stdout, process.stdout], [child.stderr, process.stderr]]) {
    let partial = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      sink.write(chunk);
      const lines = (partial + chunk).split("\n");
      partial = lines.pop();
      output.push(...lines);
    });
  }
  const driver = {
    pid: child.pid,
    output,
    stop() {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
    },
  };
  const base = `http://127.0.0.1:${port}`;
  try {
    await withTimeout(
      (async () => {
        for (;;) {
          try {
            const res = await fetch(`${base}/status`);
            if (res.ok) return;
          } catch {
            // not listening yet
          }
          await new Promise((r) => setTimeout(r, 50));
        }
      })(),
      10_000,
      "starting WebKitWebDriver",
    );
    const res = await withTimeout(
      fetch(`${base}/session`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: {
              "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
            },
          },
        }),
      }),
      30_000,
      "starting the program",
    );
    const json = await res.json();
    if (!res.ok) throw new Error(`new session: ${JSON.stringify(json.value)}`);
    return new Session(driver, base, json.value.sessionId);
  } catch (error) {
    driver.stop();
    throw error;
  }
}

// Starts the program itself with its remote inspector on and a driver that
// attaches to it (WebKitWebDriver --target), so that sessions can come and go
// while the program keeps running: WebKit ends a session when the page's web
// process dies, and `newSession()` makes the next one on the same program.
export async function attachProgram({ sandbox, args = [], env = {}, binary = PROGRAM } = {}) {
  const inspectorPort = await freePort();
  const driverPort = await freePort();
  const childEnv = { ...process.env, ...(sandbox?.env ?? {}), ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` };
  const start = (file, argv) => {
    const child = spawn(file, argv, { env: childEnv, stdio: ["ignore", "inherit", "inherit"], detached: true });
    return {
      pid: child.pid,
      stop() {
        try {
          process.kill(-child.pid, "SIGKILL");
        } catch {
          // already gone
        }
      },
    };
  };
  const program = start(binary, ["--automation", ...args]);
  const driver = start("WebKitWebDriver", [`--port=${driverPort}`, "--host=127.0.0.1", `--target=127.0.0.1:${inspectorPort}`,
    // The session a crash ended may still be on the driver's books.
    "--replace-on-new-session",
  ]);
  const base = `http://127.0.0.1:${driverPort}`;
  const stop = () => {
    driver.stop();
    program.stop();
  };

  // Sessions share the driver and the program; closing one stops neither.
  async function newSession(ms = 30_000) {
    const end = Date.now() + ms;
    let last = "";
    for (;;) {
      try {
        const res = await withTimeout(
          fetch(`${base}/session`, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ capabilities: { alwaysMatch: {} } }),
          }),
          10_000,
          "starting a session",
        );
        const json = await res.json();
        if (res.ok) return new Session({ pid: program.pid, stop() {} }, base, json.value.sessionId);
        last = JSON.stringify(json.value);
      } catch (error) {
        // the driver or the program's inspector is not listening yet
        last = String(error);
      }
      if (Date.now() > end) throw new Error(`no session could be started on the program: ${last}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  return { program, newSession, stop };
}
