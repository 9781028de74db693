import { defineConfig } from "vitest/config";

export default defineConfig({
  define: { __PELIO_DB_DOUBLE__: "true" },
  test: {
    include: ["{platform,common,shell,library,reader,read-aloud,connected,tests}/**/*.test.{ts,tsx}"],
    environment: "node",
    // Outside services of unit tests sit on a closed loopback port.
    env: {
      VITE_PELIO_DB_API: "http://127.0.0.1:9",
      VITE_PELIO_DB_WEBSOCKET: "ws://127.0.0.1:9/runtime/session",
      VITE_PELIO_WEB_SERVICE: "http://127.0.0.1:9",
    },
  },
});
