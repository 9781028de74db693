// Finding programs that end-to-end tests start by other means than a driver
// (a desktop launcher, a restart), and waiting on what they do.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

function pids() {
  return readdirSync("/proc").filter((n) => /^\d+$/.test(n)).map(Number);
}

/** Processes whose program file is `program` (not a deleted one it replaced). */
export function runningFrom(program) {
  return pids().filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false; // gone, or not ours to read
    }
  });
}

/** Every process below `pid`. */
export function descendantsOf(pid) {
  const children = pids().filter((n) => {
    try {
      const stat = readFileSync(`/proc/${n}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
    } catch {
      return false;
    }
  });
  return children.flatMap((child) => [child, ...descendantsOf(child)]);
}

/** Polls `check` (may be async) until it gives a truthy value, which it answers. */
export async function until(what, check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
