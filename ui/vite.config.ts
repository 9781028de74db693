import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createLogger, defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
// @ts-expect-error: a plain script of the repository's tools, without types
import { buildNotices } from "../tools/licenses/gen-licenses.mjs";
// @ts-expect-error: a plain script of the repository's tools, without types
import { fontFiles } from "../tools/fonts/fontAssets.mjs";
// @ts-expect-error: a plain script of the repository's tools, without types
import { applyPageSettings } from "../tools/packaging/deployment.mjs";
// @ts-expect-error: a plain script of the repository's tools, without types
import { foliateTurnLock } from "../tools/foliate/turnLock.mjs";
import { FONT_FAMILIES } from "./reader/fontFamilies";

const uiDir = fileURLToPath(new URL(".", import.meta.url));

// The source revision that error reports carry; a release build may set it.
function sourceRevision(): string {
  if (process.env.VITE_PELIO_COMMIT) return process.env.VITE_PELIO_COMMIT;
  try {
    const rev = execFileSync("git", ["rev-parse", "HEAD"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    return /^[0-9a-f]{40}$/.test(rev) ? rev : "";
  } catch {
    return "";
  }
}

// The About tray's open-source notices, for the npm packages that end up in
// the bundle (and the native libraries, fonts and voice models).
function licenseNotices(): Plugin {
  return {
    name: "pelio-license-notices",
    apply: "build",
    generateBundle() {
      const dirs = new Set<string>();
      for (const id of this.getModuleIds()) {
        const path = id.replace(/\\/g, "/").replace(/^\0/, "").split("?")[0];
        const m = path.match(/^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//);
        if (m) dirs.add(m[1]);
      }
      this.emitFile({ type: "asset", fileName: "licenses.txt", source: buildNotices([...dirs]) });
    },
  };
}

// The fonts under fonts/: the interface's faces, and the reader's families
// that the program serves through its "/css" style-sheet address.
function shippedFonts(): Plugin {
  return {
    name: "pelio-fonts",
    apply: "build",
    generateBundle() {
      const files: Map<string, Buffer> = fontFiles(uiDir, FONT_FAMILIES);
      for (const [fileName, source] of files) this.emitFile({ type: "asset", fileName, source });
    },
  };
}

// The stylesheet and the page name the fonts by their final addresses, which
// exist only once shippedFonts has emitted them: Vite's note that it left
// them as they are is expected for those and only those.
const logger = createLogger();
const fontNote = /^\s*\/fonts\/\S+ referenced in \S+ didn't resolve at build time/;
for (const level of ["warn", "warnOnce"] as const) {
  const log = logger[level];
  logger[level] = (message, options) => {
    if (!fontNote.test(message)) log(message, options);
  };
}

process.env.VITE_PELIO_COMMIT = sourceRevision() || "0000000000000000000000000000000000000000";
// The service addresses of config/deployment.env and a packager's file
// (PELIO_DEPLOYMENT_FILE); a VITE_PELIO_* variable already set wins.
applyPageSettings(process.env);

// The page is served from inside the program at app://localhost/, so every
// asset path stays relative to the root and nothing is fetched from outside.
// `vite build --mode test` makes the test build of the page: the same page
// with the test doubles of connected/testing/ (the in-memory hosted database
// in place of the real client, and the scripted voice room a test can ask
// for). Any other mode leaves the doubles out entirely.
export default defineConfig(({ mode }) => ({
  define: { __PELIO_TEST_DOUBLES__: JSON.stringify(mode === "test") },
  plugins: [react(), licenseNotices(), shippedFonts(), foliateTurnLock()],
  customLogger: logger,
  base: "/",
  // The program swaps this token for a fresh nonce on every page load and
  // names the nonces in the page's security policy.
  html: { cspNonce: "__PELIO_SCRIPT_NONCE__" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    target: "safari16",
    assetsInlineLimit: 0,
  },
}));
