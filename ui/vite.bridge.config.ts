import { defineConfig } from "vite";

// The page side of the command bridge as one self-contained script, which the
// core embeds and injects ahead of the page (see platform/bridgeScript.ts).
export default defineConfig({
  publicDir: false,
  build: {
    outDir: "dist-bridge",
    emptyOutDir: true,
    sourcemap: false,
    target: "safari16",
    minify: false,
    lib: { entry: "platform/bridgeScript.ts", formats: ["iife"], name: "PelioBridge", fileName: () => "bridge.js" },
  },
});
