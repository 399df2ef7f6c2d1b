// @ts-check
// The status pill, the recorder badge and the meeting bubble, each built page in a window of its
// own size in Debian's chromium, with the fake bridge in place of the shell.
//   node tests/browser/small.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite, callsOf, onFake } from "../support/browser.mjs";

const { open } = browserSuite();

/** @typedef {import("playwright-core").Page} Page */

/** @param {Page} page @param {unknown} payload */
const core = (page, payload) => onFake(page, (fake, p) => fake.emit("core-event", p), payload);

/** Waits until the page listens to the worker's events. @param {Page} page */
const listening = (page) =>
  page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.listenerCount("core-event") === 1);

describe("status pill", () => {
  it("draws each pose from the worker's events, and nothing during a meeting", async () => {
    const { page, shoot, close } = await open("/overlay.html", {
      bridge: { label: "overlay" },
      viewport: { width: 280, height: 64 },
    });
    await listening(page);
    assert.equal(await page.locator("#root").innerHTML(), "");
    const pill = page.locator(".pill");
    /** Waits for the phrase, then tells the pill's classes and its mascot's. @param {string} text */
    async function shown(text) {
      await pill.locator(".text").getByText(text, { exact: true }).waitFor();
      return {
        pill: await pill.getAttribute("class"),
        rabbit: await pill.locator("svg.rabbit").getAttribute("class"),
      };
    }
    const parts = () =>
      pill.evaluate((p) => ({
        bars: [...p.querySelectorAll(".bars > *")].map((b) => /** @type {HTMLElement} */ (b).style.height),
        dots: p.querySelectorAll(".dots > *").length,
        tick: p.querySelectorAll("svg.tick path").length,
        eyes: [...p.querySelectorAll(".eye, .eye-shut")].map((e) => e.getAttribute("class")),
        mouth: p.querySelector(".smile")?.getAttribute("d") ?? null,
      }));

    await core(page, { type: "state", state: "recording" });
    await core(page, { type: "level", level: 1.7 });
    assert.deepEqual(await shown("Listening"), { pill: "pill listening", rabbit: "rabbit listening" });
    await page.waitForFunction(() => /** @type {HTMLElement} */ (document.querySelector(".bars > :nth-child(3)")).style.height === "23px");
    assert.deepEqual(await parts(), {
      bars: ["13px", "19px", "23px", "19px", "15px", "20px", "12px"],
      dots: 0,
      tick: 0,
      eyes: ["eye", "eye"],
      mouth: null,
    });
    assert.equal(await pill.getAttribute("role"), "status");
    assert.equal(await pill.getAttribute("aria-live"), "polite");
    await shoot("pill-listening");
    await core(page, { type: "level", level: -0.4 });
    await page.waitForFunction(() => [...document.querySelectorAll(".bars > *")].every((b) => /** @type {HTMLElement} */ (b).style.height === "5px"));

    await core(page, { type: "state", state: "transcribing" });
    assert.deepEqual(await shown("Writing it out"), { pill: "pill working", rabbit: "rabbit working" });
    assert.deepEqual(await parts(), { bars: [], dots: 3, tick: 0, eyes: ["eye-shut"], mouth: null });
    await shoot("pill-working");

    await core(page, { type: "done", chars: 12, outcome: { kind: "pasted" }, latency_ms: 900 });
    await core(page, { type: "state", state: "idle" });
    assert.deepEqual(await shown("Done"), { pill: "pill done", rabbit: "rabbit done" });
    assert.deepEqual(await parts(), { bars: [], dots: 0, tick: 1, eyes: ["eye", "eye"], mouth: "M17.2 33.2q2.8 2.4 5.6 0" });
    await shoot("pill-done");

    // The second dictation of the run ends on the clipboard.
    await core(page, { type: "state", state: "recording" });
    await shown("I'm all ears");
    await core(page, { type: "done", chars: 12, outcome: { kind: "clipboard_only" }, latency_ms: 900 });
    await core(page, { type: "state", state: "idle" });
    assert.deepEqual(await shown("On your clipboard"), { pill: "pill copied", rabbit: "rabbit copied" });
    assert.equal((await parts()).mouth, "M17.6 33.4h4.8");
    await shoot("pill-copied");

    const message = "the microphone stopped answering while it was recording your words";
    await core(page, { type: "error", message });
    const shortened = `T${message.slice(1, 47)}…`;
    assert.deepEqual(await shown(shortened), { pill: "pill oops", rabbit: "rabbit oops" });
    assert.equal((await parts()).eyes.length, 1);
    await shoot("pill-oops");

    // A meeting hides the note; it shows again when the worker is idle.
    await core(page, { type: "state", state: "meeting" });
    await pill.waitFor({ state: "detached" });
    assert.equal(await page.locator("#root").innerHTML(), "");
    await core(page, { type: "state", state: "idle" });
    await shown(shortened);
    await close();
  });
});

describe("recorder badge", () => {
  it("starts open, folds after 4 s, opens under the pointer, and stops the meeting", async () => {
    const { page, fake, shoot, close } = await open("/recorder.html", {
      clock: true,
      bridge: { label: "recorder", hold: ["meeting_stop"] },
      viewport: { width: 250, height: 56 },
    });
    const badge = page.locator(".badge-rec");
    await badge.waitFor();
    await listening(page);
    assert.equal(await badge.getAttribute("class"), "badge-rec open");
    assert.equal(await page.locator(".badge-text").innerText(), "Recording 0:00");
    await core(page, { type: "meeting_progress", meeting_id: 3, segments: 4, elapsed_ms: 65400 });
    await page.locator(".badge-text").getByText("Recording 1:05").waitFor();
    await shoot("badge-open");

    // Presses anywhere but on the button land on an element marked for dragging the window.
    const marked = await page.evaluate(() =>
      [".rabbit", ".rec-dot", ".badge-text"].map((selector) => {
        const box = /** @type {Element} */ (document.querySelector(selector)).getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return hit?.hasAttribute("data-nv-drag-region") ?? false;
      }),
    );
    assert.deepEqual(marked, [true, true, true]);
    assert.equal(await badge.getAttribute("data-nv-drag-region"), "");

    await page.clock.runFor(3999);
    assert.equal(await badge.getAttribute("class"), "badge-rec open");
    await page.clock.runFor(1);
    assert.deepEqual(await callsOf(page, "recorder_resize", 1), [{ expanded: false }]);
    await page.locator(".badge-text").waitFor({ state: "detached" });
    assert.equal(await badge.getAttribute("class"), "badge-rec");
    // The shell makes the window 56 × 56 now.
    await page.setViewportSize({ width: 56, height: 56 });
    await shoot("badge-folded");

    await badge.hover();
    await page.locator(".badge-rec.open").waitFor();
    await page.mouse.move(200, 1);
    await page.locator(".badge-rec:not(.open)").waitFor();
    assert.deepEqual(await callsOf(page, "recorder_resize", 3), [
      { expanded: false },
      { expanded: true },
      { expanded: false },
    ]);

    // Stop: "Saving…" until the shell closes the window; a refusal gives the button back.
    await badge.hover();
    const stop = page.locator(".badge-stop");
    await stop.click();
    await stop.getByText("Saving…").waitFor();
    assert.equal(await stop.isDisabled(), true);
    await fake((f) => {
      f.setReply("meeting_stop", { error: "dictation engine is not running" });
      f.release("meeting_stop");
    });
    await stop.getByText("Stop", { exact: true }).waitFor();
    assert.equal(await stop.isEnabled(), true);
    // The page itself asks for no window operation: dragging is the shell's own script.
    assert.deepEqual(await fake((f) => f.windowOps), []);
    await close();
  });
});

describe("meeting bubble", () => {
  it("offers to record the call of the application it names", async () => {
    const { page, fake, shoot, close } = await open("/prompt.html?app=Microsoft%20Teams", {
      bridge: { label: "prompt", hold: ["meeting_prompt_start"] },
      viewport: { width: 480, height: 64 },
    });
    const bubble = page.getByRole("alertdialog", { name: "Meeting detected" });
    await bubble.getByText("Microsoft Teams call detected", { exact: true }).waitFor();
    const symbol = bubble.locator("img");
    assert.equal(await symbol.getAttribute("alt"), "");
    assert.match(String(await symbol.getAttribute("src")), /^data:image\/svg\+xml,/);
    await page.waitForFunction(() => /** @type {HTMLImageElement} */ (document.querySelector(".prompt img")).naturalWidth > 0);
    await shoot("bubble");

    const start = bubble.getByRole("button", { name: "Record meeting" });
    await start.click();
    await bubble.getByRole("button", { name: "Starting…" }).waitFor();
    assert.equal(await bubble.getByRole("button", { name: "Starting…" }).isDisabled(), true);
    assert.deepEqual(await callsOf(page, "meeting_prompt_start", 1), [{ app: "Microsoft Teams" }]);
    await fake((f) => {
      f.setReply("meeting_prompt_start", {
        error: "invalid setting: finish the current dictation before starting a meeting",
      });
      f.release("meeting_prompt_start");
    });
    await bubble.getByText("invalid setting: finish the current dictation before starting a meeting").waitFor();
    assert.equal(await start.isEnabled(), true);
    await shoot("bubble-error");

    await bubble.getByRole("button", { name: "Not now" }).click();
    await callsOf(page, "meeting_prompt_dismiss", 1);
    await close();
  });

  it("names “A meeting” without an application, and stands in for a failure without text", async () => {
    const { page, close } = await open("/prompt.html", {
      bridge: { label: "prompt", replies: { meeting_prompt_start: { error: { code: 500 } } } },
      viewport: { width: 480, height: 64 },
    });
    await page.getByText("A meeting call detected", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Record meeting" }).click();
    await page.getByText("Something went wrong", { exact: true }).waitFor();
    assert.deepEqual(await callsOf(page, "meeting_prompt_start", 1), [{ app: "A meeting" }]);
    await close();
  });
});
