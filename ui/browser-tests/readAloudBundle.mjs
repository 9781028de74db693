// Builds modules of the interface into one script each (an IIFE that puts the
// module on a window global), for pages of the browser tests.
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { foliateTurnLock } from "../../tools/foliate/turnLock.mjs";

const root = fileURLToPath(new URL("..", import.meta.url));
const bundles = new Map();

/** The script of `entry` (relative to ui/) exposing its exports as window[name]. */
export function bundleScript(entry, name) {
  if (!bundles.has(entry)) {
    bundles.set(
      entry,
      build({
        configFile: false,
        root,
        logLevel: "silent",
        plugins: [foliateTurnLock()],
        define: { "process.env.NODE_ENV": JSON.stringify("production") },
        build: {
          write: false,
          minify: false,
          target: "es2022",
          lib: { entry, formats: ["iife"], name, fileName: name },
          rollupOptions: { output: { inlineDynamicImports: true } },
        },
      }).then((result) => {
        const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
        return outputs.find((o) => o.type === "chunk").code;
      }),
    );
  }
  return bundles.get(entry);
}

export function readAloudBundle() {
  return bundleScript("read-aloud/index.ts", "PelioReadAloud");
}

/** Adds the read-aloud module to an open page of the harness. */
export async function loadReadAloud(page) {
  await page.addScriptTag({ content: await readAloudBundle() });
  await page.waitForFunction(() => typeof window.PelioReadAloud === "object");
}
