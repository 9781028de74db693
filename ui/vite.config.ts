import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served from inside the program at app://localhost/, so every
// asset path stays relative to the root and nothing is fetched from outside.
export default defineConfig({
  plugins: [react()],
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
});
