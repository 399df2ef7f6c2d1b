// @ts-check
// The built main window in Debian's chromium, with a fake bridge in place of the shell.
//   node tests/browser/main.test.mjs DIST [SCREENSHOTS]
// Exits with 77 (skipped) when /usr/bin/chromium is absent.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite, onFake } from "../support/browser.mjs";
import { LINUX_AGENT, MAC_AGENT } from "../support/chromium.mjs";
import { goTo, heading } from "../support/main-window.mjs";
import { inTextSize, staysPut, WINDOWS } from "../support/steady.mjs";

// The plain suite rather than mainWindowSuite: these screenshots keep the window's own size.
const { open, shoot } = browserSuite();

/** @param {import("../support/browser.mjs").OpenOptions} [options] */
const openMain = (options) => open("/index.html", options);

const LABELS = [
  "General", "Dictation", "Meetings", "Notes", "Models", "Online mode", "Dictionary", "Snippets",
  "History", "Privacy", "About",
];

const READY = { settings: { onboarding_done: true } };

/** What the database check reports, a line per problem. */
const CHECK_REPORT = [
  "*** in database main ***",
  "Tree 7 page 7 cell 0: invalid page number 268435456",
  "Tree 7 page 7: btreeInitPage() returns error code 11",
  "row 1 missing from index history_created",
].join("\n");

const NO_FILE_MANAGER =
  "cannot open the file manager: no file manager is running and no application is set to open folders on this desktop";

describe("main window", () => {
  it("shows the splash while loading, then the onboarding, then the shell once finished", async () => {
    const { page, close } = await openMain({ bridge: { hold: ["get_settings"] } });
    await page.locator(".splash").getByText("Starting…").waitFor();
    await shoot(page, "splash");
    // The window appears once the page has its own content: not on the passing splash.
    assert.equal(await onFake(page, (fake) => fake.readyCalls), 0);

    await onFake(page, (fake) => fake.release("get_settings"));
    await page.locator(".onboarding").waitFor();
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.readyCalls === 1);
    assert.equal(await page.locator(".titlebar-toggle").count(), 0);
    // A shortcut's request during the onboarding is kept for after it.
    await onFake(page, (fake) => fake.emit("open-page", { page: "notes", intent: "new-note" }));
    await shoot(page, "onboarding");

    for (const step of ["Get started", "Continue", "Skip for now", "Finish"]) {
      await page.getByRole("button", { name: step, exact: true }).click();
    }
    await heading(page, "Notes");
    await page.locator(".titlebar-toggle").waitFor();
    const saved = await onFake(page, (fake) => fake.argsOf("save_settings"));
    assert.equal(saved.length, 1);
    assert.equal(/** @type {any} */ (saved[0].settings).onboarding_done, true);
    await close();
  });

  it("drawn while its window is hidden, opens on the page as it stands, its entrances ended", async () => {
    for (const settings of [{}, READY.settings]) {
      const { page, close } = await openMain({ bridge: { settings, hold: ["get_settings"] } });
      await page.context().addInitScript(() => {
        Object.defineProperty(document, "hidden", { value: true, configurable: true });
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      });
      await page.reload();
      await onFake(page, (fake) => fake.release("get_settings"));
      await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.readyCalls === 1);
      const still = await page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime) && a.playState !== "finished")
          .map((a) => /** @type {any} */ (a).animationName),
      );
      assert.deepEqual(still, [], `entrances still running with ${JSON.stringify(settings)}`);
      await close();
    }
  });

  it("keeps a failed start's text on the splash until another try succeeds", async () => {
    const failure = "storage problem: database is locked";
    const { page, close } = await openMain({
      bridge: { ...READY, replies: { get_settings: [{ error: failure }] } },
    });
    await page.locator(".splash").getByText(failure).waitFor();
    await shoot(page, "splash-error");
    // The window appears to say why.
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.readyCalls === 1);

    await onFake(page, (fake) => fake.hold("get_settings"));
    await page.getByRole("button", { name: "Try again" }).click();
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.calls.length >= 3);
    assert.equal(await page.locator(".splash").getByText(failure).count(), 1);

    await onFake(page, (fake) => fake.release("get_settings"));
    await heading(page, "General");
    await close();
  });

  it("tells what the start found damaged above the guide and the pages, each until dismissed", async () => {
    const folder = "/home/user/.local/share/Nolvane";
    const copy = `${folder}/unreadable-settings-2026-12-17-190606.txt`;
    const file = `${folder}/nolvane.db`;
    const { page, close } = await openMain({
      bridge: {
        replies: {
          data_problems: {
            value: {
              settings_reset: { error: "EOF while parsing an object at line 1 column 9", copy, copy_error: null },
              database_damage: { file, problems: CHECK_REPORT },
            },
          },
          reveal_path: [{ value: null }, { error: NO_FILE_MANAGER }],
        },
      },
    });
    const problems = page.locator(".data-problems");
    await page.locator(".onboarding").waitFor();
    await problems.getByText("Your settings could not be read").waitFor();
    await problems.locator(".path", { hasText: copy }).waitFor();
    await problems.getByText("Part of your data could not be read").waitFor();
    await problems.locator(".path", { hasText: file }).waitFor();
    await shoot(page, "data-problems");

    // Plain words first; what the system said only under "Details", one problem's at a time.
    const damaged = problems.locator(".notice", { hasText: "Part of your data could not be read" });
    const unreadable = problems.locator(".notice", { hasText: "Your settings could not be read" });
    const opened = problems.locator(".drop");
    assert.equal(await opened.count(), 0);
    await damaged.getByText("Details", { exact: true }).click();
    assert.equal(await opened.locator("pre").innerText(), CHECK_REPORT);
    await unreadable.getByText("Details", { exact: true }).click();
    await opened.getByText("Why your settings could not be read: EOF while parsing an object at line 1 column 9").waitFor();
    assert.equal(await opened.locator("pre").count(), 0);
    await opened.getByRole("button", { name: "Close" }).click();
    await opened.waitFor({ state: "detached" });
    assert.equal(await unreadable.locator("details[open]").count(), 0);

    // A file that no file manager can show is told under the notices, with its path to copy.
    const buttons = ["Show the copy", "Show the file", "Dismiss"].map((name) =>
      problems.getByRole("button", { name, exact: true }).first(),
    );
    await buttons[0].click();
    await staysPut(buttons, async () => {
      await buttons[1].click();
      await opened.getByText("No file manager could show the file").waitFor();
    }, "once the file could not be shown");
    assert.deepEqual(await onFake(page, (fake) => fake.argsOf("reveal_path")), [{ path: copy }, { path: file }]);
    assert.deepEqual(await opened.locator("strong, p").allInnerTexts(), [
      "No file manager could show the file", "To open it, find it yourself at:", file, NO_FILE_MANAGER,
    ]);
    await opened.getByText(file, { exact: true }).click({ clickCount: 3 });
    assert.equal(await page.evaluate(() => String(getSelection()).trim()), file);

    await problems.getByRole("button", { name: "Dismiss" }).first().click();
    assert.equal(await problems.getByText("Your settings could not be read").count(), 0);
    for (const step of ["Get started", "Continue", "Skip for now", "Finish"]) {
      await page.getByRole("button", { name: step, exact: true }).click();
    }
    await heading(page, "General");
    await problems.getByText("Part of your data could not be read").waitFor();
    await page.emulateMedia({ colorScheme: "dark" });
    await shoot(page, "data-problems-shell-dark");
    await problems.getByRole("button", { name: "Dismiss" }).click();
    await problems.waitFor({ state: "detached" });
    assert.equal(
      (await onFake(page, (fake) => fake.calls)).filter((c) => c.command === "data_problems").length,
      1,
    );
    await close();
  });

  it("opens what a damaged-data notice holds over the window, moving none of it", async () => {
    const file = "/home/user/.local/share/Nolvane/nolvane.db";
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const { page, close } = await openMain({
        viewport,
        bridge: {
          ...READY,
          replies: {
            data_problems: { value: { settings_reset: null, database_damage: { file, problems: CHECK_REPORT } } },
            reveal_path: { error: NO_FILE_MANAGER },
          },
        },
      });
      await inTextSize(page, size);
      await heading(page, "General");
      const problems = page.locator(".data-problems");
      const nav = page.getByRole("navigation", { name: "Settings" });
      const details = problems.getByText("Details", { exact: true });
      const controls = [
        problems.getByRole("button", { name: "Show the file" }),
        problems.getByRole("button", { name: "Dismiss" }),
        details,
        nav.getByRole("button", { name: "History", exact: true }),
        nav.getByRole("button", { name: "Online mode", exact: true }),
        page.getByRole("button", { name: "Change", exact: true }).first(),
      ];
      await staysPut(controls, async () => {
        await controls[0].click();
        await problems.getByText("No file manager could show the file").waitFor();
      }, `once the file could not be shown ${where}`);
      await staysPut(controls, async () => {
        await details.click();
        await problems.locator(".drop pre").waitFor();
      }, `once the details are open ${where}`);
      // Under the notice, over the pages.
      const [notice, drop] = await Promise.all([problems.locator(".notice"), problems.locator(".drop")].map((l) => l.boundingBox()));
      assert.ok(notice && drop && drop.y >= notice.y + notice.height, `${JSON.stringify(drop)} under ${JSON.stringify(notice)}`);
      await staysPut(controls, async () => {
        await details.click();
        await problems.locator(".drop").waitFor({ state: "detached" });
      }, `once the details are closed ${where}`);
      await close();
    }
  });

  it("reaches all eleven pages from the sidebar", async () => {
    const { page, close } = await openMain({ bridge: READY });
    const nav = page.getByRole("navigation", { name: "Settings" });
    assert.deepEqual(await nav.getByRole("button").allInnerTexts(), LABELS);
    for (const label of LABELS) {
      await nav.getByRole("button", { name: label, exact: true }).click();
      await heading(page, label);
      assert.deepEqual(await nav.locator('[aria-current="page"]').allInnerTexts(), [label]);
    }
    await nav.getByRole("button", { name: "General", exact: true }).click();
    await heading(page, "General");
    await shoot(page, "shell-light");

    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.waitForFunction(() =>
      /** @type {any} */ (window).__fakeBridge.calls.some(
        (/** @type {any} */ c) => c.command === "open_web" && c.args.page === "feedback",
      ),
    );
    await close();
  });

  it("toggles the sidebar with Ctrl+B and the title strip, and remembers it", async () => {
    const { page, close } = await openMain({ bridge: READY });
    const shell = page.locator(".shell");
    await heading(page, "General");

    await page.keyboard.press("Control+Shift+B");
    await page.keyboard.press("Control+Alt+b");
    assert.equal(await shell.getAttribute("class"), "shell");

    await page.keyboard.press("Control+b");
    await page.locator(".shell.collapsed").waitFor();
    await page.getByRole("button", { name: "Show the sidebar" }).waitFor();
    assert.equal(await page.locator(".sidebar").getAttribute("aria-hidden"), "true");
    await page.waitForFunction(() =>
      getComputedStyle(/** @type {Element} */ (document.querySelector(".shell"))).gridTemplateColumns.startsWith("0px "),
    );
    await shoot(page, "shell-collapsed");

    await page.reload();
    await page.locator(".shell.collapsed").waitFor();
    await page.getByRole("button", { name: "Show the sidebar" }).click();
    await page.locator(".shell:not(.collapsed)").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("nv.sidebar")), "open");
    await close();
  });

  it("follows the theme setting, and the desktop's colour scheme for system", async () => {
    const { page, close } = await openMain({
      bridge: { settings: { onboarding_done: true, theme: "system" }, persist: true },
    });
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    /** @param {string} value */
    const themeIs = (value) =>
      page.waitForFunction((v) => document.documentElement.dataset.theme === v, value);
    /** The one logo shown, by its alternative text. */
    const logo = () => page.locator(".brand img:visible").evaluateAll((l) => l.map((i) => i.getAttribute("alt")));
    await heading(page, "General");
    assert.equal(await theme(), "light");
    assert.deepEqual(await logo(), ["Nolvane"]);

    await page.emulateMedia({ colorScheme: "dark" });
    await themeIs("dark");
    assert.deepEqual(await logo(), [""]);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(26, 26, 26)",
    );
    await shoot(page, "shell-dark");

    // The backend applies "light": a dark desktop no longer matters, also after a reload.
    await onFake(page, (fake) => fake.applySettings({ theme: "light" }));
    await themeIs("light");
    await page.reload();
    await heading(page, "General");
    assert.equal(await theme(), "light");
    await page.emulateMedia({ colorScheme: "light" });
    await page.emulateMedia({ colorScheme: "dark" });
    assert.equal(await theme(), "light");

    await onFake(page, (fake) => fake.applySettings({ theme: "dark" }));
    await themeIs("dark");
    await close();
  });

  it("zooms the body by the stored text size, never the title strip", async () => {
    const { page, close } = await openMain({ bridge: READY });
    const measure = () =>
      page.evaluate(() => ({
        zoom: document.documentElement.style.getPropertyValue("--ui-zoom"),
        sidebar: document.querySelector(".sidebar")?.getBoundingClientRect().width,
        titlebar: document.querySelector(".titlebar")?.getBoundingClientRect().height,
      }));
    await heading(page, "General");
    const compact = await measure();
    assert.equal(compact.zoom, "0.9");
    assert.ok(Math.abs((compact.sidebar ?? 0) - 232 * 0.9) < 0.5, `sidebar ${compact.sidebar}`);
    assert.equal(compact.titlebar, 36);

    for (const [stored, zoom] of [["large", "1.12"], ["standard", "1"], ["Large", "0.9"]]) {
      await page.evaluate((v) => localStorage.setItem("nv.textsize", v), stored);
      await page.reload();
      await heading(page, "General");
      const now = await measure();
      assert.equal(now.zoom, zoom, `stored ${stored}`);
      assert.ok(Math.abs((now.sidebar ?? 0) - 232 * Number(zoom)) < 0.5, `sidebar ${now.sidebar}`);
      assert.equal(now.titlebar, 36);
      if (stored === "large") await shoot(page, "shell-large");
    }
    await close();
  });

  it("turns motion down to a single 1 ms run when the desktop asks for less", async () => {
    const { page, close } = await openMain({ bridge: READY });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await heading(page, "General");
    const motion = await page.evaluate(() => {
      const header = getComputedStyle(/** @type {Element} */ (document.querySelector(".page > *")));
      return {
        duration: getComputedStyle(document.documentElement).getPropertyValue("--duration").trim(),
        animation: header.animationDuration,
        runs: header.animationIterationCount,
      };
    });
    assert.deepEqual(motion, { duration: "1ms", animation: "0.001s", runs: "1" });
    await close();
  });
});

describe("platforms", () => {
  it("off the Mac draws its own window buttons, acting on the real window", async () => {
    const { page, close } = await openMain({ bridge: READY, agent: LINUX_AGENT });
    await heading(page, "General");
    const strip = page.locator(".titlebar");
    assert.equal(await strip.getAttribute("class"), "titlebar");
    assert.equal(await strip.getAttribute("data-nv-drag-region"), "");
    assert.equal(await page.locator(".titlebar-fill").getAttribute("data-nv-drag-region"), "");
    assert.equal(
      await page.locator(".titlebar-toggle").getAttribute("title"),
      "Hide the sidebar (Ctrl+B)",
    );

    for (const name of ["Minimise", "Maximise", "Close to tray"]) {
      await page.locator(".titlebar-buttons").getByRole("button", { name }).click();
    }
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.windowOps.length === 3);
    assert.deepEqual(await onFake(page, (fake) => fake.windowOps), ["minimize", "toggle_maximize", "close"]);
    assert.doesNotMatch(await page.locator("body").innerText(), /Windows/);
    await shoot(page, "linux");
    await close();
  });

  it("comes back with no title-strip button lit by the pointer that hid it", async () => {
    const { page, close } = await openMain({ bridge: READY, agent: LINUX_AGENT });
    await heading(page, "General");
    const closeButton = page.locator(".titlebar-buttons").getByRole("button", { name: "Close to tray" });
    const lit = (/** @type {boolean} */ wanted) =>
      page.waitForFunction((wanted) => {
        const button = /** @type {Element} */ (document.querySelector(".titlebar-buttons .close"));
        return (getComputedStyle(button).backgroundColor === "rgb(196, 43, 28)") === wanted;
      }, wanted);
    await page.evaluate(() =>
      document.addEventListener("pointermove", (e) => {
        if (e.isTrusted) /** @type {any} */ (window).lastMove = { screenX: e.screenX, screenY: e.screenY, clientX: e.clientX, clientY: e.clientY };
      }),
    );
    await closeButton.hover();
    await lit(true);
    /** @param {boolean} hidden */
    const setHidden = (hidden) =>
      page.evaluate((hidden) => {
        Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    // WebKit's own move where the pointer last was, as it sends one after a change of style.
    const sameSpot = () =>
      page.evaluate(() =>
        document
          .querySelector(".titlebar-buttons .close")
          ?.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, .../** @type {any} */ (window).lastMove })),
      );
    // Whether the button is lit once the page has drawn what it last heard, its fades ended.
    const litNow = () =>
      page.evaluate(
        () =>
          new Promise((resolve) =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                for (const a of document.getAnimations()) a.finish();
                const button = /** @type {Element} */ (document.querySelector(".titlebar-buttons .close"));
                resolve(getComputedStyle(button).backgroundColor === "rgb(196, 43, 28)");
              }),
            ),
          ),
      );
    // Hidden under the pointer, as a click on it does; the pointer stays where it was. It comes
    // to rest at once: a hidden page would leave a fade half-way.
    await setHidden(true);
    await page.locator(".titlebar.resting").waitFor();
    assert.deepEqual(
      await page.evaluate(() => {
        const button = /** @type {Element} */ (document.querySelector(".titlebar-buttons .close"));
        return [button.getAnimations().length, getComputedStyle(button).backgroundColor];
      }),
      [0, "rgba(0, 0, 0, 0)"],
    );
    await sameSpot();
    await setHidden(false);
    await sameSpot();
    assert.equal(await litNow(), false, "lit by a move to where the pointer already was");
    // The pointer moving over the strip again lights what it is on.
    await closeButton.hover({ position: { x: 5, y: 5 } });
    await lit(true);
    await close();
  });

  it("comes back with the keys in its page or a text field, never on a button", async () => {
    const { page, close } = await openMain({ bridge: READY, agent: LINUX_AGENT });
    await heading(page, "General");
    /** What has the focus: "content", else its accessible name or text. */
    const focused = () =>
      page.evaluate(() => {
        const active = document.activeElement;
        if (active?.hasAttribute("data-nv-content")) return "content";
        return active?.getAttribute("aria-label") || active?.textContent?.trim();
      });
    /** As the window goes and comes back: hidden when `hidden`, then visible with the keys. */
    const back = (hidden = true) =>
      page.evaluate((hidden) => {
        const visibility = (/** @type {string} */ state) => {
          Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        };
        if (hidden) visibility("hidden");
        visibility("visible");
        window.dispatchEvent(new Event("focus"));
      }, hidden);
    // As the shell shows a hidden window again.
    const shownAgain = () => back();

    // A click on the strip leaves the focus where it was, as a system title bar does; shown
    // again, the window gives the keys to its content, so a space or Enter presses nothing.
    const change = page.getByRole("button", { name: "Change" }).first();
    await change.focus();
    await page.getByRole("button", { name: "Hide the sidebar" }).click();
    await page.locator(".titlebar-buttons").getByRole("button", { name: "Close to tray" }).click();
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.windowOps.includes("close"));
    assert.equal(await focused(), "Change");
    await shownAgain();
    assert.equal(await focused(), "content");
    await page.keyboard.press("Space");
    assert.equal(await page.locator(".recorder-listening").count(), 0);

    // The same from a list, the strip (reached with Tab) or nothing; from the content Tab goes on
    // to the page's first control.
    for (const take of [
      () => page.getByRole("combobox", { name: "Shortcut" }).focus(),
      () => page.locator(".titlebar-toggle").focus(),
      () => page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur()),
    ]) {
      await take();
      await shownAgain();
      assert.equal(await focused(), "content");
    }
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Change");

    // Keys lost for a moment without the window going (a list's popup) come back where they were.
    const quickPick = page.getByRole("combobox", { name: "Shortcut" });
    await quickPick.focus();
    await back(false);
    assert.equal(await focused(), "Shortcut");

    // A text field keeps its caret and what is typed next goes on in it.
    await page.getByRole("button", { name: "Show the sidebar" }).click();
    await goTo(page, "Dictionary");
    const heard = page.getByRole("textbox", { name: "Heard as" });
    await heard.fill("nol");
    await shownAgain();
    assert.equal(await focused(), "Heard as");
    await page.keyboard.type(" vane");
    assert.equal(await heard.inputValue(), "nol vane");
    await close();
  });

  it("on a Mac leaves room for the system's buttons and draws none of its own", async () => {
    const { page, close } = await openMain({ bridge: READY, agent: MAC_AGENT });
    await heading(page, "General");
    await page.locator(".titlebar.mac").waitFor();
    assert.equal(await page.locator(".titlebar-buttons").count(), 0);
    assert.equal(
      await page.locator(".titlebar-toggle").getAttribute("title"),
      "Hide the sidebar (⌘B)",
    );
    await page.keyboard.press("Meta+b");
    await page.locator(".shell.collapsed").waitFor();
    await page.keyboard.press("Meta+b");
    await page.locator(".shell:not(.collapsed)").waitFor();
    await shoot(page, "mac");
    await close();
  });
});

describe("small windows", () => {
  for (const path of ["/overlay.html", "/recorder.html", "/prompt.html?app=Zoom"]) {
    it(`${path} loads with the shared style on a see-through page`, async () => {
      const label = path.slice(1).split(".")[0];
      const { page, close } = await open(path, { bridge: { label } });
      await page.waitForFunction(() =>
        getComputedStyle(document.documentElement).getPropertyValue("--nv-ink").trim() === "#1a1a1a",
      );
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
        "rgba(0, 0, 0, 0)",
      );
      await close();
    });
  }
});
