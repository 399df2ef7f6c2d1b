// @ts-check
// The main window's cost: the gzip size of what index.html loads (scripts and styles, fonts
// aside), and the time from navigation start until the settings shell is on screen in chromium
// with a fake bridge.
//   node bench/main-page.mjs DIST [RUNS]
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { chromiumPresent, launchChromium, LINUX_AGENT } from "../tests/support/chromium.mjs";
import { installFakeBridge } from "../tests/support/fake-bridge.mjs";
import { servePages } from "../tests/support/serve.mjs";

const dist = resolve(process.argv[2] ?? "dist");
const runs = Number(process.argv[3] ?? 25);
const SIZE_GOAL_KB = 250;
const TIME_GOAL_MS = 300;

/** @param {number[]} values */
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** @param {boolean} met */
const verdict = (met) => (met ? "met" : "MISSED");

function sizes() {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const files = [...html.matchAll(/<(?:script|link)\b[^>]*?\b(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map(
    (m) => m[1],
  );
  let total = 0;
  console.log("index.html loads (gzip):");
  for (const file of files) {
    const bytes = gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
    total += bytes;
    console.log(`  ${(bytes / 1024).toFixed(1).padStart(7)} KB  ${file}`);
  }
  const kb = total / 1024;
  console.log(`  ${kb.toFixed(1).padStart(7)} KB  total, goal ≤ ${SIZE_GOAL_KB} KB: ${verdict(kb <= SIZE_GOAL_KB)}`);
}

async function shellTime() {
  if (!chromiumPresent()) {
    console.log("shell visible: skipped, /usr/bin/chromium is absent");
    return;
  }
  const server = await servePages(dist);
  const browser = await launchChromium();
  try {
    /** @type {number[]} */
    const times = [];
    // One run first to warm the browser process itself; it is not counted.
    for (let run = 0; run <= runs; run++) {
      const context = await browser.newContext({ userAgent: LINUX_AGENT });
      await context.addInitScript(installFakeBridge, { settings: { onboarding_done: true } });
      // Notes the moment the shell element is first in the document, against navigation start.
      await context.addInitScript(() => {
        new MutationObserver((_, observer) => {
          if (document.querySelector(".shell")) {
            /** @type {any} */ (window).__shellAt = performance.now();
            observer.disconnect();
          }
        }).observe(document, { childList: true, subtree: true });
      });
      const page = await context.newPage();
      await page.goto(`${server.origin}/index.html`);
      await page.waitForFunction(() => /** @type {any} */ (window).__shellAt !== undefined);
      // The shell is visible once the frame holding it has been painted.
      const at = await page.evaluate(
        () =>
          new Promise((done) =>
            requestAnimationFrame(() => done(/** @type {any} */ (window).__shellAt)),
          ),
      );
      if (run > 0) times.push(/** @type {number} */ (at));
      await context.close();
    }
    const m = median(times);
    console.log(
      `shell visible after navigation start: median ${m.toFixed(1)} ms, ` +
        `min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms ` +
        `over ${runs} runs, goal ≤ ${TIME_GOAL_MS} ms: ${verdict(m <= TIME_GOAL_MS)}`,
    );
  } finally {
    await browser.close();
    await server.close();
  }
}

sizes();
await shellTime();
