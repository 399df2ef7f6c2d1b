// @ts-check
// What the tests of notices share: where controls stand on the screen, checked before and after a
// notice appears, so that none moves under the pointer or the caret, in any window size and text
// size.
import assert from "node:assert/strict";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */
/** @typedef {{ x: number, y: number, width: number, height: number } | null} Box */

/** The window sizes to check in: the usual one, and the smallest in two text sizes. */
export const WINDOWS = [
  { viewport: { width: 1120, height: 780 }, size: "compact" },
  { viewport: { width: 800, height: 580 }, size: "standard" },
  { viewport: { width: 800, height: 580 }, size: "large" },
];

/**
 * Waits for every animation that ends (an entrance, a transition) to end, so that what is measured
 * stands still.
 * @param {Page} page
 */
export function settled(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
        .map((a) => a.finished),
    ),
  );
}

/**
 * Where each element stands on the screen, with the pointer on none of them (a button under it
 * lifts a pixel) and every transition ended.
 * @param {Locator[]} elements @returns {Promise<Box[]>}
 */
export async function boxes(elements) {
  const page = elements[0].page();
  await page.mouse.move(0, 0);
  await settled(page);
  return Promise.all(elements.map((e) => e.boundingBox()));
}

/**
 * Fails unless every element stands where it stood, to within half a pixel.
 * @param {Locator[]} elements @param {Box[]} before @param {string} when
 */
export async function stayedPut(elements, before, when) {
  const after = await boxes(elements);
  elements.forEach((element, i) => {
    const [a, b] = [before[i], after[i]];
    assert.ok(a && b, `${element} is not shown ${when}`);
    const moved = Math.max(
      Math.abs(a.x - b.x), Math.abs(a.y - b.y), Math.abs(a.width - b.width), Math.abs(a.height - b.height),
    );
    assert.ok(moved <= 0.5, `${element} moved ${moved.toFixed(1)} px ${when}: ${JSON.stringify(a)} → ${JSON.stringify(b)}`);
  });
}

/**
 * Shows the main window again in the text size, once its first screen is drawn.
 * @param {Page} page @param {string} size
 */
export async function inTextSize(page, size) {
  await page.evaluate((v) => localStorage.setItem("nv.textsize", v), size);
  await page.reload();
  await page.locator("[data-nv-content]").waitFor();
}

/**
 * Runs an action, which ends once the notice it waits for is on the screen, and checks that the
 * elements stand where they stood before it.
 * @param {Locator[]} elements @param {() => Promise<unknown>} action @param {string} when
 */
export async function staysPut(elements, action, when) {
  const before = await boxes(elements);
  await action();
  await stayedPut(elements, before, when);
}
