import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["{platform,shell,library,reader,read-aloud,connected,tests}/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
