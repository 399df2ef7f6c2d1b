import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Dates are formatted in the process's default locale and time zone; fixing both here, before the
// test processes start, makes the formatting tests mean the same on every machine.
process.env.TZ = "UTC";
process.env.LC_ALL = "en_GB.UTF-8";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    pool: "forks",
  },
});
