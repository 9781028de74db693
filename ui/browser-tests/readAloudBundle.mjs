// Builds ui/read-aloud/ into one script that puts the module on
// window.PelioReadAloud, for pages of the browser tests.
import { fileURLToPath } from "node:url";
import { build } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));
let bundled = null;

export function readAloudBundle() {
  bundled ??= build({
    configFile: false,
    root,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      target: "es2022",
      lib: { entry: "read-aloud/index.ts", formats: ["iife"], name: "PelioReadAloud", fileName: "read-aloud" },
    },
  }).then((result) => {
    const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
    return outputs.find((o) => o.type === "chunk").code;
  });
  return bundled;
}

/** Adds the read-aloud module to an open page of the harness. */
export async function loadReadAloud(page) {
  await page.addScriptTag({ content: await readAloudBundle() });
  await page.waitForFunction(() => typeof window.PelioReadAloud === "object");
}
