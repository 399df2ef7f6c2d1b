// @ts-check
// What the whole-page tests of the main window share: the built pages served as the shell serves
// them, Debian's chromium, a fresh profile per test with the fake bridge, and screenshots.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before } from "node:test";
import { CHROMIUM, chromiumPresent, launchChromium, LINUX_AGENT } from "./chromium.mjs";
import { installFakeBridge } from "./fake-bridge.mjs";
import { servePages } from "./serve.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("./fake-bridge.mjs").FakeBridgeOptions} FakeBridgeOptions */
/** @typedef {import("./fake-bridge.mjs").FakeBridge} FakeBridge */

const CLOCK_START = Date.UTC(2026, 0, 5, 9, 0);

/**
 * Sets the suite up from its command line (DIST [SCREENSHOTS]); exits with 77 (skipped) when
 * chromium is absent.
 * @param {string[]} argv
 */
export function mainWindowSuite(argv) {
  const dist = resolve(argv[2] ?? "dist");
  const shots = resolve(argv[3] ?? join(dist, "..", "screenshots"));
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

  return {
    /**
     * Opens the main document in a fresh profile. `clock` installs playwright's fake clock,
     * paused before the page loads, so that timers run only when the test advances them.
     * @param {{ bridge?: FakeBridgeOptions, agent?: string, clock?: boolean }} [options]
     */
    async openMain({ bridge = {}, agent = LINUX_AGENT, clock = false } = {}) {
      const context = await browser.newContext({
        userAgent: agent,
        viewport: { width: 1120, height: 780 },
        colorScheme: "light",
      });
      await context.addInitScript(installFakeBridge, bridge);
      const page = await context.newPage();
      if (clock) {
        await page.clock.install({ time: CLOCK_START });
        await page.clock.pauseAt(CLOCK_START + 1000);
      }
      /** @type {string[]} */
      const problems = [];
      page.on("console", (m) => {
        if (m.type() === "error") problems.push(m.text());
      });
      page.on("pageerror", (e) => problems.push(String(e)));
      await page.goto(`${server.origin}/index.html`);
      return {
        page,
        close: async () => {
          // Nothing the page did may have been refused by the policy or thrown.
          assert.deepEqual(problems, []);
          await context.close();
        },
      };
    },

    /**
     * Takes a screenshot of the whole window, made tall enough for the page to show uncut.
     * @param {Page} page @param {string} name
     */
    async shoot(page, name) {
      const size = page.viewportSize() ?? { width: 1120, height: 780 };
      const overflow = await page.evaluate(() => {
        const scroller = document.querySelector(".content, .onboarding-shell");
        return scroller ? scroller.scrollHeight - scroller.clientHeight : 0;
      });
      await page.setViewportSize({ ...size, height: size.height + Math.ceil(overflow) });
      await page.screenshot({ path: join(shots, `${name}.png`), animations: "disabled" });
      await page.setViewportSize(size);
    },
  };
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
  return page.evaluate(
    ([source, a]) => {
      const f = new Function(`return (${source})`)();
      return f(/** @type {any} */ (window).__fakeBridge, a);
    },
    [fn.toString(), arg],
  );
}

/** Arguments of every call of one command so far. @param {Page} page @param {string} command */
export function argsOf(page, command) {
  return onFake(page, (fake, c) => fake.argsOf(c), command);
}

/**
 * Waits until the command has been called `count` times.
 * @param {Page} page @param {string} command @param {number} count
 */
export function waitForCalls(page, command, count) {
  return page.waitForFunction(
    ([c, n]) =>
      /** @type {any} */ (window).__fakeBridge.calls.filter((/** @type {any} */ x) => x.command === c)
        .length >= n,
    /** @type {[string, number]} */ ([command, count]),
  );
}

/** @param {Page} page @param {string} title */
export function heading(page, title) {
  return page.getByRole("heading", { level: 1, name: title, exact: true }).waitFor();
}

/** The settings record the fake backend holds. @param {Page} page */
export function storedSettings(page) {
  return /** @type {Promise<Record<string, any>>} */ (onFake(page, (fake) => fake.settings()));
}

/** Opens a page of the settings shell from the sidebar. @param {Page} page @param {string} label */
export async function goTo(page, label) {
  await page
    .getByRole("navigation", { name: "Settings" })
    .getByRole("button", { name: label, exact: true })
    .click();
  await heading(page, label);
}
