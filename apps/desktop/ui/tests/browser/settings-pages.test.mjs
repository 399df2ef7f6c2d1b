// @ts-check
// The General and Dictation pages in the built main window, with the fake bridge in place of the
// shell: the shortcut capture key by key, the permission polling, and the dictation choices.
//   node tests/browser/settings-pages.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { catalogue, SPEECH_EU } from "../support/catalogue.mjs";
import { MAC_AGENT } from "../support/chromium.mjs";
import {
  argsOf,
  goTo,
  heading,
  mainWindowSuite,
  onFake,
  READY,
  storedSettings,
  waitForCalls,
} from "../support/main-window.mjs";
import { inTextSize, staysPut, WINDOWS } from "../support/steady.mjs";

const { openMain, shoot } = mainWindowSuite();

/** @typedef {import("playwright-core").Page} Page */

/**
 * Presses ("+Key") and releases ("-Key") keys in order.
 * @param {Page} page @param {string} steps
 */
async function play(page, steps) {
  for (const step of steps.split(" ")) {
    const key = step.slice(1);
    if (step.startsWith("+")) await page.keyboard.down(key);
    else await page.keyboard.up(key);
  }
}

/** The row of a setting, by its label. @param {Page} page @param {string} label */
const row = (page, label) =>
  page.locator(".row").filter({ has: page.locator(".label > span:first-child", { hasText: label }) });

/** Whether each `shortcut_capture` so far paused (true) or restored (false). @param {Page} page */
async function captures(page) {
  return (await argsOf(page, "shortcut_capture")).map((a) => a.active);
}

/** @param {Page} page @param {string} label */
async function startCapture(page, label) {
  const before = (await argsOf(page, "shortcut_capture")).length;
  await row(page, label).getByRole("button", { name: "Change" }).click();
  await row(page, label).locator(".recorder-listening").waitFor();
  await waitForCalls(page, "shortcut_capture", before + 1);
}

describe("dictation shortcut", () => {
  it("saves the largest set of keys held at one time, and keys reach nothing else meanwhile", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY } });
    await heading(page, "General");
    // Steps, the chord stored, and the chord as a person on Linux reads it.
    const cases = [
      ["+Control +Alt -Alt -Control", "Ctrl+Alt"],
      ["+Control +Alt +Space -Space -Alt -Control", "Ctrl+Alt+Space"],
      ["+F5 -F5", "F5"],
      // Two sets of two keys: the later one wins.
      ["+Control +Alt -Alt +Shift -Shift -Control", "Ctrl+Shift"],
      ["+Meta +KeyS +KeyA -KeyS -KeyA -Meta", "Win+A+S", "Super+A+S"],
      // The sidebar keeps its place: Ctrl+B is captured, not acted on.
      ["+Control +KeyB -KeyB -Control", "Ctrl+B"],
    ];
    let saves = 0;
    for (const [steps, chord, read = chord] of cases) {
      await startCapture(page, "Shortcut");
      await play(page, steps);
      await waitForCalls(page, "save_settings", ++saves);
      assert.equal((await storedSettings(page)).hotkey, chord, steps);
      assert.equal(
        await row(page, "Shortcut").locator(".keys").first().getAttribute("aria-label"),
        read,
      );
    }
    assert.deepEqual(await captures(page), cases.flatMap(() => [true, false]));
    assert.equal(await page.locator(".shell.collapsed").count(), 0);
    await close();
  });

  // The backend runs commands side by side: a restore sent before the pause has been answered
  // could overtake it and leave every shortcut paused, the new chord included; and a chord saved
  // while the shortcuts are paused is put in force by the restore, after the page has read what
  // the backend made of it.
  it("restores the shortcuts once the backend has paused them, then saves the chord", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY, hold: ["shortcut_capture"] } });
    await heading(page, "General");
    await row(page, "Shortcut").getByRole("button", { name: "Change" }).click();
    await row(page, "Shortcut").locator(".recorder-listening").waitFor();
    await play(page, "+Control +Alt +Space -Space -Alt -Control");
    await row(page, "Shortcut").locator(".recorder-listening").waitFor({ state: "detached" });
    assert.deepEqual(await captures(page), [true]);
    assert.equal((await argsOf(page, "save_settings")).length, 0);
    await onFake(page, (fake) => fake.release("shortcut_capture"));
    await waitForCalls(page, "save_settings", 1);
    assert.deepEqual(await captures(page), [true, false]);
    const order = await onFake(page, (fake) =>
      fake.calls.filter((c) => c.command === "shortcut_capture" || c.command === "save_settings").map((c) => c.command),
    );
    assert.deepEqual(order, ["shortcut_capture", "shortcut_capture", "save_settings"]);
    assert.equal((await storedSettings(page)).hotkey, "Ctrl+Alt+Space");
    await close();
  });

  it("shows the held keys while capturing and ends without saving on every other way out", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY } });
    await heading(page, "General");
    const recorder = row(page, "Shortcut");

    await startCapture(page, "Shortcut");
    await recorder.getByText("Press and hold the keys…").waitFor();
    await play(page, "+Control +Alt");
    assert.deepEqual(await recorder.locator(".recorder-listening .keycap").allInnerTexts(), ["Ctrl", "Alt"]);
    await shoot(page, "general-capturing");
    // Unusable keys are reported and the capture goes on; Esc ends it and is never part of a chord.
    for (const key of ["Numpad1", "Comma"]) {
      await page.keyboard.down(key);
      await recorder
        .getByRole("alert")
        .getByText("That key cannot be used. Try a letter, a number, Space or an F key.")
        .waitFor();
      await page.keyboard.up(key);
    }
    await recorder.locator(".recorder-listening").waitFor();
    await page.keyboard.down("Escape");
    await recorder.locator(".recorder-listening").waitFor({ state: "detached" });
    await play(page, "-Escape -Alt -Control");

    /** @type {[string, () => Promise<unknown>][]} */
    const exits = [
      ["Cancel", () => recorder.getByRole("button", { name: "Cancel" }).click()],
      ["focus lost", () => page.evaluate(() => window.dispatchEvent(new Event("blur")))],
      ["page left", () => goTo(page, "Dictation")],
    ];
    for (const [how, exit] of exits) {
      await startCapture(page, "Shortcut");
      const started = (await argsOf(page, "shortcut_capture")).length;
      await page.keyboard.down("Control");
      await exit();
      await page.keyboard.up("Control");
      await waitForCalls(page, "shortcut_capture", started + 1);
      if (how === "page left") await goTo(page, "General");
    }
    assert.deepEqual(await captures(page), [true, false, true, false, true, false, true, false]);
    assert.equal((await argsOf(page, "save_settings")).length, 0);
    assert.equal(await row(page, "Shortcut").locator(".keys").first().getAttribute("aria-label"), "Ctrl+Alt");
    await close();
  });

  it("refuses a key that types held alone or with Shift, says what works, and goes on capturing", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY } });
    await heading(page, "General");
    const recorder = row(page, "Shortcut");
    const works = "hold Ctrl, Alt or Super with it, or use an F key alone.";

    await startCapture(page, "Shortcut");
    for (const [steps, chord] of [
      ["+KeyA -KeyA", "A on its own"],
      ["+Space -Space", "Space on its own"],
      ["+Digit7 +KeyS -Digit7 -KeyS", "7+S on its own"],
      ["+Shift +KeyA -KeyA -Shift", "Shift+A"],
      ["+Shift +Space -Shift -Space", "Shift+Space"],
    ]) {
      await play(page, steps);
      await recorder
        .getByRole("alert")
        .getByText(`${chord} types text, so it would start a dictation each time you type it: ${works}`)
        .waitFor();
      await recorder.locator(".recorder-listening").waitFor();
    }
    await shoot(page, "general-refused-typing-key");
    // The refusal goes with the next key; a modifier with the same key is a chord like any other.
    await play(page, "+Control +KeyA");
    assert.equal(await recorder.getByRole("alert").count(), 0);
    await play(page, "-KeyA -Control");
    await waitForCalls(page, "save_settings", 1);
    assert.equal((await storedSettings(page)).hotkey, "Ctrl+A");
    assert.deepEqual(await captures(page), [true, false]);
    await close();
  });

  it("offers the platform's quick picks and the chord in force", async () => {
    const platforms = [
      {
        agent: undefined,
        picks: ["Ctrl+Alt", "Ctrl+Super", "Ctrl+Alt+Space", "Ctrl+Shift+Space", "Alt+Space", "F9"],
        caps: ["Ctrl", "Shift", "D"],
        login: "Start at login",
      },
      {
        agent: MAC_AGENT,
        picks: ["Ctrl+Alt", "Ctrl+Alt+Space", "Alt+Space", "Ctrl+Shift+Space", "F5"],
        caps: ["⌃ Control", "⇧ Shift", "D"],
        login: "Start when you log in",
      },
    ];
    for (const { agent, picks, caps, login } of platforms) {
      const { page, close } = await openMain({
        agent,
        bridge: { settings: { ...READY, hotkey: "Ctrl+Shift+D" } },
      });
      await heading(page, "General");
      const quick = page.getByRole("combobox", { name: "Shortcut" });
      assert.deepEqual(await quick.locator("option").allInnerTexts(), [...picks, "Ctrl+Shift+D"]);
      assert.equal(await quick.inputValue(), "Ctrl+Shift+D");
      assert.deepEqual(await row(page, "Shortcut").locator(".keycap").allInnerTexts(), caps);
      await page.getByRole("switch", { name: login }).waitFor();
      await quick.selectOption({ label: picks[4] });
      await waitForCalls(page, "save_settings", 1);
      assert.equal((await storedSettings(page)).hotkey, picks[4]);
      if (agent === undefined) {
        assert.doesNotMatch(await page.locator("body").innerText(), /Windows|Win\b/);
        await shoot(page, "general");
        // Super is shown and Win stored; the default is there to go back to.
        await quick.selectOption({ label: "Ctrl+Super" });
        await waitForCalls(page, "save_settings", 2);
        assert.equal((await storedSettings(page)).hotkey, "Ctrl+Win");
        await row(page, "Shortcut").getByRole("group", { name: "Ctrl+Super" }).waitFor();
        assert.deepEqual(await row(page, "Shortcut").locator(".keycap").allInnerTexts(), ["Ctrl", "Super"]);
        await quick.selectOption({ label: "Ctrl+Alt" });
        await waitForCalls(page, "save_settings", 3);
        assert.equal((await storedSettings(page)).hotkey, "Ctrl+Alt");
      }
      await close();
    }
  });
});

describe("other shortcuts", () => {
  it("captures modifiers and one key, shows the backend's refusal under the recorder, and turns off", async () => {
    const refusal =
      "The note shortcut needs two modifier keys (for example Ctrl+Alt) plus one key, or one modifier plus a function key.";
    const { page, close } = await openMain({ bridge: { settings: READY } });
    await heading(page, "General");
    const note = row(page, "New note");

    await startCapture(page, "New note");
    await play(page, "+KeyM");
    await note.getByText("Hold Ctrl, Alt or Super first, then press the key.").waitFor();
    await play(page, "-KeyM +Control +Shift +KeyM");
    // Saved at the press of the key, before anything is released.
    await waitForCalls(page, "save_settings", 1);
    await play(page, "-KeyM -Shift -Control");
    assert.deepEqual((await storedSettings(page)).shortcuts, {
      meeting: "Ctrl+Shift+M", note: "Ctrl+Shift+M", snippet: "Ctrl+Shift+S",
    });

    await onFake(page, (fake, text) => fake.setReply("save_settings", [{ error: text }]), refusal);
    await startCapture(page, "New note");
    await play(page, "+Shift +KeyN -KeyN -Shift");
    await note.getByRole("alert").getByText(refusal).waitFor();
    assert.equal(await note.locator(".keys").getAttribute("aria-label"), "Ctrl+Shift+M");
    // Shown under the recorder only, not in the page's notice.
    assert.equal(await page.locator(".page > .notice").count(), 0);
    await shoot(page, "general-refused-shortcut");

    await note.getByRole("button", { name: "Off" }).click();
    await note.getByText("Off", { exact: true }).waitFor();
    assert.equal((await storedSettings(page)).shortcuts.note, "");
    assert.equal(await note.getByRole("button", { name: "Off" }).count(), 0);
    assert.deepEqual(await captures(page), [true, false, true, false]);
    await close();
  });

  it("lists the registration problems, read again whenever the shortcuts are replaced", async () => {
    const taken = "Ctrl+Shift+S is already used by another program. Pick a different shortcut.";
    const { page, close } = await openMain({
      bridge: { settings: READY, replies: { shortcut_problems: [{ value: [taken] }, { value: [] }] } },
    });
    await heading(page, "General");
    await page.getByRole("alert").getByText(taken).waitFor();
    const reads = (await argsOf(page, "shortcut_problems")).length;
    await onFake(page, (fake) =>
      fake.applySettings({ shortcuts: { meeting: "Ctrl+Shift+M", note: "Ctrl+Shift+N", snippet: "Ctrl+Alt+S" } }),
    );
    await page.getByRole("alert").getByText(taken).waitFor({ state: "detached" });
    assert.ok((await argsOf(page, "shortcut_problems")).length > reads);
    await close();
  });
});

describe("general settings", () => {
  it("rolls a refused switch back and shows the text until it is dismissed", async () => {
    const { page, close } = await openMain({
      bridge: { settings: READY, replies: { save_settings: [{ error: "storage problem: disk full" }] } },
    });
    await heading(page, "General");
    const pill = page.getByRole("switch", { name: "Show status pill" });
    await pill.click();
    const notice = page.locator(".page > .notice.error");
    await notice.getByText("storage problem: disk full").waitFor();
    assert.equal(await pill.isChecked(), true);
    await shoot(page, "general-error");
    await notice.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached" });

    await page.getByRole("switch", { name: "Start at login" }).click();
    await waitForCalls(page, "save_settings", 2);
    assert.equal((await storedSettings(page)).start_with_windows, true);
    await page.getByRole("radiogroup", { name: "Text size" }).getByRole("radio", { name: "Large" }).click();
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--ui-zoom") === "1.12");
    await page.getByRole("radiogroup", { name: "Appearance" }).getByRole("radio", { name: "Dark" }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await page.getByRole("radiogroup", { name: "Mode" }).getByRole("radio", { name: "Press to start and stop" }).click();
    await waitForCalls(page, "save_settings", 4);
    const saved = await storedSettings(page);
    assert.deepEqual([saved.theme, saved.hotkey_mode], ["dark", "toggle"]);
    await close();
  });

  it("tells a refused change under the control or the card that made it, moving none of their controls", async () => {
    const disk = "storage problem: disk full";
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const { page, close } = await openMain({
        viewport,
        bridge: { settings: READY, replies: { save_settings: { error: disk } } },
      });
      await inTextSize(page, size);
      await heading(page, "General");
      const refusal = page.locator(".page > .notice.error");

      const quick = page.getByRole("combobox", { name: "Shortcut" });
      const mode = page.getByRole("radiogroup", { name: "Mode" });
      await staysPut([quick, mode], async () => {
        await quick.selectOption("F9");
        await refusal.getByText(disk).waitFor();
      }, `once a refused quick pick is told ${where}`);
      await refusal.getByRole("button", { name: "Dismiss" }).click();

      // Nor does what the recorder above them says: a key it cannot take, then a chord refused.
      const recorder = row(page, "Shortcut");
      await startCapture(page, "Shortcut");
      await staysPut([quick, mode], async () => {
        await play(page, "+KeyA -KeyA");
        await recorder.getByRole("alert").getByText("A on its own types text", { exact: false }).waitFor();
      }, `once the recorder refuses a key ${where}`);
      await staysPut([quick, mode], async () => {
        await play(page, "+Control +Alt -Alt -Control");
        await recorder.getByRole("alert").getByText(disk).waitFor();
      }, `once a refused chord is told ${where}`);
      await recorder.getByRole("alert").getByRole("button", { name: "Close" }).click();
      await recorder.getByRole("alert").waitFor({ state: "detached" });

      const pill = page.getByRole("switch", { name: "Show status pill" });
      const appearance = page.getByRole("radiogroup", { name: "Appearance" });
      await appearance.scrollIntoViewIfNeeded();
      await staysPut([pill, appearance], async () => {
        await pill.click();
        await refusal.getByText(disk).waitFor();
      }, `once a refused switch is told ${where}`);

      // A shortcut turned off, refused: under its recorder, over the rows under it, whose
      // buttons stay with its own.
      const note = row(page, "New note");
      const buttons = [note, row(page, "New snippet")].flatMap((r) =>
        ["Change", "Off"].map((name) => r.getByRole("button", { name })),
      );
      await buttons[1].scrollIntoViewIfNeeded();
      await staysPut(buttons, async () => {
        await buttons[1].click();
        await note.getByRole("alert").getByText(disk).waitFor();
      }, `once a refused "Off" is told ${where}`);
      // So does what the capture says of a key that cannot be taken, under "Cancel".
      await startCapture(page, "New note");
      await staysPut([note.getByRole("button", { name: "Cancel" }), ...buttons.slice(2)], async () => {
        await play(page, "+KeyM -KeyM");
        await note.getByText("Hold Ctrl, Alt or Super first, then press the key.").waitFor();
      }, `once the capture asks for a modifier ${where}`);
      await close();
    }
  });

  it("tells when another program holds the keys of the running shortcut, judged anew with each change", async () => {
    const held = "hotkey problem: cannot reserve Ctrl+Alt+Space: another program holds the key";
    const { page, close } = await openMain({ bridge: { settings: READY } });
    await heading(page, "General");
    const quickPick = page.getByRole("combobox", { name: "Shortcut" });
    await onFake(page, (fake, text) => fake.setPermissions({ hotkey_error: text }), held);
    await quickPick.selectOption("Ctrl+Alt+Space");
    const notice = page.getByRole("alert").filter({ hasText: "Another program also uses this shortcut" });
    await notice.getByText(held).waitFor();
    // Plain words first: which keys, that another program has them, what to do; the raw text last.
    const said = await notice.locator("p").allInnerTexts();
    assert.equal(said.length, 3, said.join("\n"));
    assert.match(said[0], /^Another program on this computer has taken\s*Ctrl\s*Alt\s*Space\s*for itself\./);
    assert.deepEqual(await notice.locator(".keycap").allInnerTexts(), ["Ctrl", "Alt", "Space"]);
    assert.match(said[1], /^Pick a different shortcut above, or free these keys in the other program's settings\.$/);
    assert.equal(said[2], held);
    await shoot(page, "general-hotkey-keys-held");

    await onFake(page, (fake) => fake.setPermissions({ hotkey_error: null }));
    await quickPick.selectOption("Alt+Space");
    await notice.waitFor({ state: "detached" });
    await close();
  });

  it("polls the permissions every 3 s while one is missing, until a check fails or all is well", async () => {
    const { page, close } = await openMain({
      clock: true,
      agent: MAC_AGENT,
      bridge: {
        settings: READY,
        permissions: { accessibility: false, hotkey_ready: false, hotkey_error: "hotkey problem: no keyboard" },
      },
    });
    await heading(page, "General");
    const notice = page.getByRole("alert").filter({ hasText: "Nolvane needs your permission" });
    await notice.getByText("To type into other apps, allow Nolvane under Privacy & Security, Accessibility.").waitFor();
    await notice.getByText("hotkey problem: no keyboard").waitFor();
    assert.equal(await notice.getByText("Input Monitoring").count(), 0);
    await shoot(page, "general-permission");

    await notice.getByRole("button", { name: "Open Accessibility" }).click();
    await waitForCalls(page, "open_permission_settings", 1);
    assert.deepEqual(await argsOf(page, "open_permission_settings"), [{ pane: "accessibility" }]);

    await page.clock.runFor(2999);
    assert.equal((await argsOf(page, "retry_hotkey")).length, 0);
    await page.clock.runFor(1);
    await waitForCalls(page, "retry_hotkey", 1);
    await notice.getByRole("button", { name: "Check again" }).click();
    await waitForCalls(page, "retry_hotkey", 2);

    // Input monitoring now missing: its text and button, and no hotkey error beside it.
    await onFake(page, (fake) => fake.setPermissions({ accessibility: true, input_monitoring: false }));
    await page.clock.runFor(3000);
    await notice.getByRole("button", { name: "Open Input Monitoring" }).waitFor();
    assert.equal(await notice.getByText("hotkey problem: no keyboard").count(), 0);
    await notice.getByRole("button", { name: "Open Input Monitoring" }).click();
    await waitForCalls(page, "open_permission_settings", 2);
    assert.deepEqual((await argsOf(page, "open_permission_settings"))[1], { pane: "input_monitoring" });

    await onFake(page, (fake) => fake.setReply("retry_hotkey", { error: "state not ready" }));
    await page.clock.runFor(3000);
    await notice.waitFor({ state: "detached" });
    const calls = (await argsOf(page, "retry_hotkey")).length;
    await page.clock.runFor(9000);
    assert.equal((await argsOf(page, "retry_hotkey")).length, calls);
    await close();
  });
});

const LANGUAGES = [
  { code: "en", name: "English", native: "English" },
  { code: "de", name: "German", native: "Deutsch" },
  { code: "ja", name: "Japanese", native: "日本語" },
];

describe("dictation page", () => {
  it("offers the devices and languages, an unknown stored language included", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: { ...READY, language: "xx" },
        languages: LANGUAGES,
        devices: [{ id: "usb", name: "USB Microphone", is_default: false }],
      },
    });
    await goTo(page, "Dictation");
    const language = page.getByRole("combobox", { name: "Language" });
    assert.deepEqual(await language.locator("option").allInnerTexts(), [
      "Detect automatically", "English", "German (Deutsch)", "Japanese (日本語)", "xx",
    ]);
    assert.equal(await language.inputValue(), "xx");
    await language.selectOption("auto");
    await waitForCalls(page, "save_settings", 1);
    assert.equal((await storedSettings(page)).language, null);
    await language.selectOption("de");
    await waitForCalls(page, "save_settings", 2);
    assert.equal((await storedSettings(page)).language, "de");
    assert.deepEqual(
      await page.getByRole("combobox", { name: "Microphone" }).locator("option").allInnerTexts(),
      ["System default", "USB Microphone"],
    );
    assert.doesNotMatch(await page.locator("body").innerText(), /Windows/);
    await close();
  });

  it("suggests a model that can transcribe the chosen language", async () => {
    /** @type {[string | null, Record<string, any>, string | null][]} */
    const cases = [
      // The English-only model in use cannot detect languages.
      [null, {}, "Download Qwen3 ASR (2100 MB)"],
      ["de", {}, "Download Parakeet v3 (640 MB)"],
      ["ja", {}, "Download Qwen3 ASR (2100 MB)"],
      ["de", { [SPEECH_EU.id]: { status: "ready" } }, "Switch to Parakeet v3"],
      ["en", {}, null],
    ];
    for (const [language, changes, offer] of cases) {
      const { page, close } = await openMain({
        bridge: { settings: { ...READY, language }, models: catalogue(changes) },
      });
      await goTo(page, "Dictation");
      const notice = page.locator(".notice").filter({ hasText: "cannot transcribe this language" });
      if (offer === null) {
        await page.getByRole("combobox", { name: "Language" }).waitFor();
        assert.equal(await notice.count(), 0, `${language}`);
      } else {
        await notice
          .getByText("Moonshine Base cannot transcribe this language. Pick a model that supports it to dictate in it.")
          .waitFor();
        await notice.getByRole("button", { name: offer, exact: true }).waitFor();
      }
      await close();
    }
  });

  it("switches to an installed model, or downloads one in place", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: { ...READY, language: "ja" },
        models: catalogue({ [SPEECH_EU.id]: { status: "ready" } }),
      },
    });
    await goTo(page, "Dictation");
    const notice = page.locator(".notice").filter({ hasText: "cannot transcribe this language" });
    await notice.getByRole("button", { name: "Download Qwen3 ASR (2100 MB)" }).click();
    await notice.getByRole("progressbar", { name: "Downloading Qwen3 ASR" }).waitFor();
    await notice.getByText("Starting…").waitFor();
    await onFake(page, (fake) =>
      fake.emit("model-progress", { model_id: "qwen3-asr-1.7b-int8", bytes_done: 1536, bytes_total: 4 * 1048576 }),
    );
    await notice.getByText("2 KB of 4.0 MB").waitFor();
    await shoot(page, "dictation-language-download");
    await onFake(page, (fake) => fake.finishDownload("qwen3-asr-1.7b-int8"));
    await notice.getByRole("button", { name: "Switch to Qwen3 ASR" }).click();
    await notice.waitFor({ state: "detached" });
    assert.equal((await storedSettings(page)).model_id, "qwen3-asr-1.7b-int8");
    await close();
  });

  it("saves the whole clean-up record and changes the tip before the backend answers", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY, languages: LANGUAGES } });
    await goTo(page, "Dictation");
    await page.getByText("Tip: pause briefly after a command so it is heard as its own phrase.").waitFor();
    await shoot(page, "dictation");
    await onFake(page, (fake) => fake.hold("save_settings"));
    await page.getByRole("switch", { name: "Spoken punctuation" }).click();
    await page.getByText("These work when “Spoken punctuation” above is turned on.").waitFor();
    await waitForCalls(page, "save_settings", 1);
    assert.deepEqual(/** @type {any} */ ((await argsOf(page, "save_settings"))[0].settings).cleanup, {
      remove_fillers: true, auto_capitalize: true, spoken_punctuation: false, trailing_space: false,
    });
    await onFake(page, (fake) => fake.release("save_settings"));
    await close();
  });
});
