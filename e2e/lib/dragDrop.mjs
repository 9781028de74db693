// Drops files on the program's window from another X client, as a user
// dragging them from a file manager does.
//
//   const status = await dragTo(640, 400, [pathToFileURL(book).href], { ...process.env, ...sandbox.env });
import { spawn } from "node:child_process";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const DRAG_SOURCE = process.env.PELIO_DRAG_SOURCE ?? join(repo, "build", "e2e", "pelio-e2e-drag-source");

// Drags the URIs to a point of the screen; resolves with the helper's exit
// status (0: dropped).
export function dragTo(x, y, uris, env) {
  return new Promise((ok, fail) => {
    const child = spawn(DRAG_SOURCE, ["--to", `${x},${y}`, ...uris], { env, stdio: ["ignore", "inherit", "inherit"] });
    const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
    child.on("error", fail);
    child.on("exit", (code) => {
      clearTimeout(timer);
      ok(code);
    });
  });
}
