import { defineConfig } from "vitest/config";

// The reading history counts local calendar days, so its tests run twice:
// in UTC and in a zone with summer time.
const HISTORY_TESTS = "connected/readingHistory/**/*.test.{ts,tsx}";
const historyIn = (zone: string) => ({
  extends: true as const,
  test: { name: `reading history (${zone})`, include: [HISTORY_TESTS], env: { TZ: zone } },
});

export default defineConfig({
  // Unit tests run the page's code over the test doubles, as test builds do.
  define: { __PELIO_TEST_DOUBLES__: "true" },
  test: {
    environment: "node",
    // Outside services of unit tests sit on a closed loopback port.
    env: {
      VITE_PELIO_DB_API: "http://127.0.0.1:9",
      VITE_PELIO_DB_WEBSOCKET: "ws://127.0.0.1:9/runtime/session",
      VITE_PELIO_WEB_SERVICE: "http://127.0.0.1:9",
    },
    workspace: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["{platform,common,shell,library,reader,read-aloud,connected,tests}/**/*.test.{ts,tsx}"],
          exclude: [HISTORY_TESTS, "**/node_modules/**"],
        },
      },
      historyIn("UTC"),
      historyIn("Europe/Berlin"),
    ],
  },
});
