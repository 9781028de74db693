// Builds the page twice, in processes side by side: dist/ is the program's
// page, and dist-test/ the test build (the same page with the test doubles of
// connected/testing/: the hosted database's in-memory double and the scripted
// voice room), which the test program and the browser tests of connected
// features load. Beside them dist-bridge/bridge.js, the page
// side of the command bridge that the program injects into both.
import { spawn } from "node:child_process";

function vite(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ["node_modules/vite/bin/vite.js", "build", ...args], { stdio: "inherit" });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`vite build ${args.join(" ")} failed (${code})`))));
  });
}

await Promise.all([
  vite([]),
  vite(["--mode", "test", "--outDir", "dist-test", "--logLevel", "warn"]),
  vite(["--config", "vite.bridge.config.ts", "--logLevel", "warn"]),
]);
