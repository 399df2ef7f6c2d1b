import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Four documents, each with one module script; the shell embeds the output into the binary.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
        recorder: resolve(import.meta.dirname, "recorder.html"),
        prompt: resolve(import.meta.dirname, "prompt.html"),
      },
    },
  },
});
