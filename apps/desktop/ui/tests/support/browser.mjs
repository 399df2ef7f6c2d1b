// @ts-check
// What the page tests in chromium share: the built pages served with the shell's policy, one
// browser, a fresh profile per document with the fake bridge in place of the shell, and helpers to
// steer the fake and to keep screenshots.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before } from "node:test";
import { CHROMIUM, chromiumPresent, launchChromium, LINUX_AGENT, MAC_AGENT, PATIENCE_MS } from "./chromium.mjs";
import { installFakeBridge } from "./fake-bridge.mjs";
import { servePages } from "./serve.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("./fake-bridge.mjs").FakeBridge} FakeBridge */
/** @typedef {import("./fake-bridge.mjs").FakeBridgeOptions} FakeBridgeOptions */
/**
 * @typedef {{
 *   bridge?: FakeBridgeOptions,
 *   agent?: string,
 *   viewport?: { width: number, height: number },
 *   clock?: boolean,
 *   clockStart?: number,
 *   clipboard?: boolean,
 * }} OpenOptions `clock` installs a fake clock at `clockStart` (ms since the epoch), paused a
 *   second later before the page loads, so that timers run only when the test moves time on.
 */

const CLOCK_START = Date.parse("2025-03-14T09:00:00");

/**
 * Reads the command line (DIST [SCREENSHOTS]), skips the whole file with exit code 77 when
 * chromium is absent, and starts the page server and the browser around the file's tests.
 */
export function browserSuite() {
  const dist = resolve(process.argv[2] ?? "dist");
  const shots = resolve(process.argv[3] ?? join(dist, "..", "screenshots"));
  if (!chromiumPresent()) {
    console.log(`skipped: ${CHROMIUM} is absent (scripts/setup installs Debian's chromium)`);
    process.exit(77);
  }
  mkdirSync(shots, { recursive: true });

  /** @type {import("playwright-core").Browser} */
  let browser;
  /** @type {{ origin: string, close(): Promise<void> }} */
  let server;
  before(async () => {
    server = await servePages(dist);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /**
   * Keeps a screenshot of the page as it is.
   * @param {Page} page @param {string} name
   */
  const shoot = (page, name) =>
    page.screenshot({ path: join(shots, `${name}.png`), animations: "disabled" });

  /**
   * Opens a document of the built pages in a fresh profile.
   * @param {string} path such as "/index.html" or "/prompt.html?app=Zoom"
   * @param {OpenOptions} [options]
   */
  async function open(
    path,
    { bridge = {}, agent = LINUX_AGENT, viewport, clock, clockStart = CLOCK_START, clipboard } = {},
  ) {
    const context = await browser.newContext({
      userAgent: agent,
      viewport: viewport ?? { width: 1120, height: 780 },
      colorScheme: "light",
    });
    context.setDefaultTimeout(PATIENCE_MS);
    if (clipboard) {
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
    }
    // The backend names its platform as the browser's agent implies, unless the test says otherwise.
    const platform = agent === MAC_AGENT ? "macos" : "linux";
    await context.addInitScript(installFakeBridge, {
      ...bridge,
      permissions: { platform, ...bridge.permissions },
    });
    const page = await context.newPage();
    if (clock) {
      await page.clock.install({ time: clockStart });
      await page.clock.pauseAt(clockStart + 1000);
    }
    /** @type {string[]} */
    const problems = [];
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(`${server.origin}${path}`);
    return {
      page,
      /** @type {<T>(fn: (fake: FakeBridge, arg: any) => T, arg?: unknown) => Promise<T>} */
      fake: (fn, arg) => onFake(page, fn, arg),
      /** @param {string} name */
      shoot: (name) => shoot(page, name),
      close: async () => {
        // Nothing the page did may have been refused by the policy or thrown.
        assert.deepEqual(problems, []);
        await context.close();
      },
    };
  }

  return { open, shoot };
}

/**
 * Runs a function on the page's fake bridge.
 * @template T
 * @param {Page} page
 * @param {(fake: FakeBridge, arg: any) => T} fn
 * @param {unknown} [arg]
 * @returns {Promise<T>}
 */
export function onFake(page, fn, arg) {
  return /** @type {Promise<T>} */ (
    page.evaluate(
      ([source, a]) => {
        const f = new Function(`return (${source})`)();
        return f(/** @type {any} */ (window).__fakeBridge, a);
      },
      [fn.toString(), arg],
    )
  );
}

/**
 * Waits until the fake has seen the given number of calls of a command, and returns their
 * arguments.
 * @param {Page} page
 * @param {string} command
 * @param {number} count
 */
export async function callsOf(page, command, count) {
  await page.waitForFunction(
    ([c, n]) => /** @type {any} */ (window).__fakeBridge.argsOf(c).length >= n,
    /** @type {[string, number]} */ ([command, count]),
  );
  return onFake(page, (fake, c) => fake.argsOf(c), command);
}
