// @ts-check
// Steps that the tests of the data pages share: steering the fake bridge, waiting for texts, typing
// as a user does, and checking a confirmation that stands apart from the button that asked.
import assert from "node:assert/strict";
import { onFake } from "./browser.mjs";

/** @typedef {import("playwright-core").Page} Page */

export const STARTED = 1741942800; // 14 Mar 2025, 09:00 UTC

/** @param {Page} page @param {string} command */
export const countOf = (page, command) => onFake(page, (fake, c) => fake.argsOf(c).length, command);

/** @param {Page} page @param {string} event @param {unknown} payload */
export const emit = (page, event, payload) => onFake(page, (fake, a) => fake.emit(a[0], a[1]), [event, payload]);

/** @param {Page} page @param {string} command @param {unknown} reply */
export const reply = (page, command, reply) =>
  onFake(page, (fake, a) => fake.setReply(a[0], a[1]), [command, reply]);

/** @param {Page} page */
export const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

/**
 * Lets the page finish what its last replies asked for: React draws before the next frame.
 * @param {Page} page
 */
export const nextFrame = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/**
 * Types at the end of a field's text, as a user who clicked after it would.
 * @param {import("playwright-core").Locator} field @param {string} text
 */
export async function typeAtEnd(field, text) {
  await field.evaluate((e) => {
    const input = /** @type {HTMLInputElement} */ (e);
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  });
  await field.page().keyboard.type(text);
}

/** Waits until the text is on the page, and returns the locator. @param {Page} page @param {string} text */
export async function shows(page, text) {
  const found = page.getByText(text, { exact: true });
  await found.first().waitFor();
  return found;
}

/** @param {Page} page @param {string} text */
export async function gone(page, text) {
  await page.getByText(text, { exact: true }).first().waitFor({ state: "detached" });
}

/**
 * Double-clicks the button that asks, and checks that nothing was confirmed and that the
 * confirming button stands clear of where the pointer was.
 * @param {Page} page @param {string} ask @param {string} confirm @param {string} command
 */
export async function confirmationStandsApart(page, ask, confirm, command) {
  const asking = page.getByRole("button", { name: ask, exact: true });
  const asked = await asking.boundingBox();
  await asking.dblclick();
  const confirming = page.getByRole("button", { name: confirm });
  // A question whose asking button turns into its "keep" answer is closed again by then.
  if ((await confirming.count()) === 0) await asking.click();
  const yes = await confirming.boundingBox();
  assert.ok(asked && yes);
  const apart =
    yes.x >= asked.x + asked.width || yes.x + yes.width <= asked.x ||
    yes.y >= asked.y + asked.height || yes.y + yes.height <= asked.y;
  assert.ok(apart, `"${confirm}" at ${JSON.stringify(yes)} covers "${ask}" at ${JSON.stringify(asked)}`);
  assert.equal(await countOf(page, command), 0);
}
