import { defineConfig } from "vitest/config";

export default defineConfig({
  define: { __PELIO_DB_DOUBLE__: "true" },
  test: {
    include: ["{platform,shell,library,reader,read-aloud,connected,tests}/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
