// @ts-check
// Every screen of the main window at the smallest size the window takes, in each text size and
// both themes: nothing squeezed, sticking out or cut, and every page reachable from the sidebar
// by pointer and by keyboard. A theme after the screenshots' folder checks that theme alone.
//   node tests/browser/small-window.test.mjs DIST [SCREENSHOTS] [light|dark]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite } from "../support/browser.mjs";
import { catalogue } from "../support/catalogue.mjs";
import { goTo, heading } from "../support/main-window.mjs";
import { settled } from "../support/steady.mjs";

const { open } = browserSuite();

const THEMES = process.argv[4] ? [process.argv[4]] : ["light", "dark"];
assert.ok(THEMES.every((t) => t === "light" || t === "dark"), `no theme "${process.argv[4]}"`);

/** @typedef {import("playwright-core").Page} Page */

// The smallest the shell lets the window be (the main window's minimum size in
// apps/desktop/backend/src/app_context.cpp).
const SMALLEST = { width: 800, height: 580 };

const LABELS = [
  "General", "Dictation", "Meetings", "Notes", "Models", "Online mode", "Dictionary", "Snippets",
  "History", "Privacy", "About",
];

const STARTED = 1741942800;
const MEETING = {
  id: 9, title: "Weekly planning with the product and design teams", started_at: STARTED,
  duration_ms: 3723000, status: "done", summary: "- The first point, long enough to take a second line",
  action_items: ["Send the notes to everyone who came"], segments: 2,
};
const NOTE = { id: 1, title: "Plan for the quarter", body: "one two three", created_at: STARTED, updated_at: STARTED };

/** A backend with something on every page. @param {string} theme @param {boolean} done */
const bridge = (theme, done) => ({
  settings: { onboarding_done: done, theme, processing: "hybrid" },
  models: catalogue(),
  devices: [{ id: "usb", name: "USB microphone with a rather long product name", is_default: false }],
  permissions: { input_monitoring: false, hotkey_ready: false },
  replies: {
    list_meetings: { value: [MEETING] },
    get_meeting: {
      value: {
        meeting: MEETING,
        segments: [
          { start_ms: 1000, speaker: "You", text: "Shall we start? There is a lot to get through today." },
          { start_ms: 3661000, speaker: "Speaker 1", text: "Yes, go ahead." },
        ],
      },
    },
    list_notes: { value: [NOTE] },
    get_dictionary: { value: [{ heard: "cube ernetes", written: "Kubernetes" }] },
    get_snippets: { value: [{ trigger: "sig", body: "Best wishes,\nA. Person" }] },
    get_history: {
      value: [{ id: 1, created_at: STARTED, text: "Hello there, a dictation of a few words.", speech_ms: 1200, model_id: "m" }],
    },
    list_receipts: {
      value: [{ id: 1, created_at: STARTED, kind: "text", destination: "api.example.com", bytes: 2048, details: ["summary request"], ok: true }],
    },
  },
});

/**
 * What is wrong with the layout on screen: texts squeezed to a word or two a line, and boxes that
 * stick out of the card, row, panel or sidebar they belong to or whose text is cut off.
 * @param {Page} page
 */
function layoutProblems(page) {
  return page.evaluate(() => {
    /** @type {string[]} */
    const problems = [];
    const shown = (/** @type {Element} */ e) => e.getClientRects().length > 0 && !e.closest(".visually-hidden");
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      const words = (node.textContent ?? "").trim().split(/\s+/).length;
      // Table columns and key caps are narrow by design.
      if (!parent || words < 4 || !shown(parent) || parent.closest("table, .keys")) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      if (words / lines < 2.5) problems.push(`squeezed to ${lines} lines: "${node.textContent?.trim()}"`);
    }
    for (const e of document.querySelectorAll("body *")) {
      if (!shown(e)) continue;
      const style = getComputedStyle(e);
      const cuts = style.overflowX === "hidden" || style.overflowX === "clip" || style.textOverflow === "ellipsis";
      // A list entry's title ends in an ellipsis by design; a field scrolls its text.
      if (cuts && e.scrollWidth > e.clientWidth + 1 && !e.matches(".pick > :first-child, input, textarea")) {
        problems.push(`cut: ${e.tagName.toLowerCase()}.${e.className} "${(e.textContent ?? "").slice(0, 40)}"`);
      }
      const box = e.parentElement?.closest(".card, .notice, .row, .onboarding, .content, .sidebar");
      if (!box || style.position === "absolute") continue;
      const r = e.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      if (r.width > 0 && (r.right > b.right + 0.5 || r.left < b.left - 0.5)) {
        problems.push(`sticks out of .${box.className}: ${e.tagName.toLowerCase()}.${e.className} "${(e.textContent ?? "").slice(0, 40)}"`);
      }
    }
    return problems;
  });
}

/**
 * Whether the element, with its focus ring (2 pixels, 2 outside), is in full view in the
 * sidebar: inside its scroll bar and its edges.
 * @param {import("playwright-core").Locator} element
 */
function inSidebarView(element) {
  return element.evaluate((e) => {
    const sidebar = /** @type {HTMLElement} */ (e.closest(".sidebar"));
    const s = sidebar.getBoundingClientRect();
    const r = e.getBoundingClientRect();
    // Client sizes leave out the zoom that the boxes on screen have.
    const zoom = s.width / sidebar.offsetWidth;
    const ring = 4 * zoom;
    return (
      r.top - ring >= s.top - 0.5 &&
      r.left - ring >= s.left - 0.5 &&
      r.bottom + ring <= s.top + sidebar.clientHeight * zoom + 0.5 &&
      r.right + ring <= s.left + sidebar.clientWidth * zoom + 0.5
    );
  });
}

/** Opens the window in the text size and waits for the theme. @param {Page} page @param {string} theme @param {string} size */
async function inTextSize(page, theme, size) {
  await page.evaluate((v) => localStorage.setItem("nv.textsize", v), size);
  await page.reload();
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}


for (const size of ["compact", "standard", "large"]) {
  for (const theme of THEMES) {
    describe(`the smallest window, ${size} text, ${theme}`, () => {
      it("shows every page and its parts whole", async () => {
        const { page, shoot, close } = await open("/index.html", { viewport: SMALLEST, bridge: bridge(theme, true) });
        await inTextSize(page, theme, size);
        /** @type {string[]} */
        const problems = [];
        const look = async (/** @type {string} */ name) => {
          await settled(page);
          for (const p of await layoutProblems(page)) problems.push(`${name}: ${p}`);
          await shoot(`smallest-${size}-${theme}-${name.toLowerCase().replaceAll(" ", "-")}`);
        };
        for (const label of LABELS) {
          await goTo(page, label);
          await look(label);
          if (label === "Meetings" || label === "Notes") {
            await page.locator(".pick").first().click();
            await page.getByRole("button", { name: label === "Meetings" ? "← All meetings" : "← All notes" }).waitFor();
            await look(`${label} open`);
          }
        }
        assert.deepEqual(problems, []);
        await close();
      });

      // Where things stand does not depend on the theme.
      if (theme === "light") it("reaches every page from the sidebar with the wheel and a click, and with the keys", async () => {
        const { page, close } = await open("/index.html", { viewport: SMALLEST, bridge: bridge(theme, true) });
        await inTextSize(page, theme, size);
        await heading(page, "General");
        const sidebar = page.locator(".sidebar");
        const entries = [...LABELS, "Send feedback"];
        for (const label of entries) {
          const button = sidebar.getByRole("button", { name: label, exact: true });
          // As a person does: the wheel over the sidebar until the entry is in view, then a click.
          const box = await sidebar.boundingBox();
          assert.ok(box);
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          for (let turn = 0; turn < 20 && !(await inSidebarView(button)); ++turn) {
            const below = ((await button.boundingBox())?.y ?? 0) > box.y;
            await page.mouse.wheel(0, below ? 60 : -60);
          }
          assert.ok(await inSidebarView(button), `${label} is out of reach of the pointer`);
          const at = await button.boundingBox();
          assert.ok(at);
          await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
          if (label !== "Send feedback") await heading(page, label);
        }

        // The keys, from the first entry to the last, each in view with its focus ring.
        await sidebar.getByRole("button", { name: "General", exact: true }).focus();
        for (const label of entries) {
          const focused = page.locator(":focus");
          assert.equal(await focused.innerText(), label);
          assert.ok(await inSidebarView(focused), `${label}'s focus ring is cut`);
          await page.keyboard.press("Tab");
        }
        await close();
      });

      it("keeps the first-run guide's parts whole at every step", async () => {
        const { page, shoot, close } = await open("/index.html", { viewport: SMALLEST, bridge: bridge(theme, false) });
        await inTextSize(page, theme, size);
        /** @type {string[]} */
        const problems = [];
        for (const [step, next] of [[1, "Get started"], [2, "Continue"], [3, "Skip for now"], [4, ""]]) {
          await page.getByRole("progressbar", { name: `Step ${step} of 4` }).waitFor();
          await settled(page);
          for (const p of await layoutProblems(page)) problems.push(`step ${step}: ${p}`);
          await shoot(`smallest-${size}-${theme}-guide-${step}`);
          if (next) await page.getByRole("button", { name: String(next), exact: true }).click();
        }
        assert.deepEqual(problems, []);
        await close();
      });
    });
  }
}
