// @ts-check
// The main window's cost: the gzip size of what index.html loads (scripts and styles, fonts
// aside), and the time from navigation start until the settings shell is on screen in chromium
// with a fake bridge. The baseline, measured in turn with it, is a document whose one tiny
// module script puts the shell element in at once: what the browser and this machine cost.
//   node bench/main-page.mjs DIST [RUNS]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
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

/** A document that shows the shell element as soon as its script runs. */
function baselinePages() {
  const dir = mkdtempSync(join(tmpdir(), "nv-bench-"));
  writeFileSync(
    join(dir, "index.html"),
    '<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>Nolvane</title>' +
      '<script type="module" src="/shell.js"></script></head><body><div id="root"></div></body></html>',
  );
  writeFileSync(
    join(dir, "shell.js"),
    'const shell = document.createElement("div");\n' +
      'shell.className = "shell";\n' +
      'document.getElementById("root").append(shell);\n',
  );
  return dir;
}

/**
 * Milliseconds from navigation start until the shell element is in the painted document.
 * @param {import("playwright-core").Browser} browser
 * @param {string} origin
 */
async function timeOnce(browser, origin) {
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
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => /** @type {any} */ (window).__shellAt !== undefined);
  // The shell is visible once the frame holding it has been painted.
  const at = await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => done(/** @type {any} */ (window).__shellAt))),
  );
  await context.close();
  return /** @type {number} */ (at);
}

/** @param {number[]} times */
function describeTimes(times) {
  return (
    `median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms, ` +
    `max ${Math.max(...times).toFixed(1)} ms`
  );
}

async function shellTime() {
  if (!chromiumPresent()) {
    console.log("shell visible: skipped, /usr/bin/chromium is absent");
    return;
  }
  const baselineDir = baselinePages();
  const pages = await servePages(dist);
  const baseline = await servePages(baselineDir);
  const browser = await launchChromium();
  try {
    /** @type {number[]} */
    const ours = [];
    /** @type {number[]} */
    const bare = [];
    // One round first warms the browser process itself; it is not counted. The two documents
    // take turns, so that both see the same load of the machine.
    for (let run = 0; run <= runs; run++) {
      const a = await timeOnce(browser, pages.origin);
      const b = await timeOnce(browser, baseline.origin);
      if (run > 0) {
        ours.push(a);
        bare.push(b);
      }
    }
    const m = median(ours);
    console.log(`shell visible after navigation start, ${runs} runs:`);
    console.log(`  main page  ${describeTimes(ours)}, goal ≤ ${TIME_GOAL_MS} ms: ${verdict(m <= TIME_GOAL_MS)}`);
    console.log(`  baseline   ${describeTimes(bare)}`);
    console.log(`  main page ÷ baseline (medians): ${(m / median(bare)).toFixed(2)}`);
  } finally {
    await browser.close();
    await pages.close();
    await baseline.close();
    rmSync(baselineDir, { recursive: true, force: true });
  }
}

sizes();
await shellTime();
