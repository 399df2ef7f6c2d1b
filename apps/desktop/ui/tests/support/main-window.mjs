// @ts-check
// What the whole-page tests of the main window add to the shared suite: the main document, and
// screenshots of a page however long it is.
import { browserSuite, onFake } from "./browser.mjs";

export { onFake };

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("./browser.mjs").OpenOptions} OpenOptions */

const CLOCK_START = Date.UTC(2026, 0, 5, 9, 0);

/** Settings past the onboarding, so that the window opens on the settings shell. */
export const READY = { onboarding_done: true };

/** Sets the suite up as `browserSuite` does, for the main document. */
export function mainWindowSuite() {
  const { open, shoot } = browserSuite();
  return {
    /** Opens the main document in a fresh profile. @param {OpenOptions} [options] */
    openMain: (options) => open("/index.html", { clockStart: CLOCK_START, ...options }),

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
      await shoot(page, name);
      await page.setViewportSize(size);
    },
  };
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

/** The card of a model, by its name. @param {Page} page @param {string} name */
export function modelCard(page, name) {
  return page.locator(".model-card").filter({ has: page.getByRole("heading", { name, exact: true }) });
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
