// @ts-check
// The first run in the built main window, with the fake bridge in place of the shell.
//   node tests/browser/onboarding.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { catalogue, SPEECH_ANY, SPEECH_EN, SPEECH_EU } from "../support/catalogue.mjs";
import { MAC_AGENT } from "../support/chromium.mjs";
import {
  argsOf,
  heading,
  mainWindowSuite,
  modelCard,
  onFake,
  storedSettings,
  waitForCalls,
} from "../support/main-window.mjs";
import { settled } from "../support/steady.mjs";

const { openMain, shoot } = mainWindowSuite();

/** @typedef {import("playwright-core").Page} Page */

/** @param {Page} page @param {number} n */
async function atStep(page, n) {
  const bar = page.getByRole("progressbar", { name: `Step ${n} of 4` });
  await bar.waitFor();
  assert.equal(await bar.locator(".done").count(), n);
}

/** @param {Page} page @param {string} name */
const click = (page, name) => page.getByRole("button", { name, exact: true }).click();

const DEVICES = [
  { id: "alsa_input.usb-mic", name: "USB Microphone", is_default: false },
  { id: "alsa_input.pci-analog", name: "Built-in Audio", is_default: true },
];

describe("onboarding", () => {
  it("takes a new user from the welcome through the model download to the General page", async () => {
    const { page, close } = await openMain({
      bridge: { models: catalogue(), devices: DEVICES },
    });
    await atStep(page, 1);
    await heading(page, "Speak softly. Write beautifully.");
    await shoot(page, "onboarding-welcome");
    await click(page, "Get started");

    await atStep(page, 2);
    await heading(page, "Your microphone");
    const microphone = page.getByRole("combobox", { name: "Microphone" });
    assert.deepEqual(await microphone.locator("option").allInnerTexts(), [
      "System default", "USB Microphone", "Built-in Audio",
    ]);
    assert.equal(await microphone.inputValue(), "__default__");
    await page.getByText("choose your microphone as the input device in your desktop's sound settings").waitFor();
    await microphone.selectOption({ label: "USB Microphone" });
    await microphone.selectOption({ label: "System default" });
    await waitForCalls(page, "save_settings", 2);
    const devices = (await argsOf(page, "save_settings")).map((a) => /** @type {any} */ (a.settings).input_device);
    assert.deepEqual(devices, ["alsa_input.usb-mic", null]);
    await shoot(page, "onboarding-microphone");
    await click(page, "Continue");

    await atStep(page, 3);
    const card = page.locator(".model-card");
    await card.getByRole("heading", { name: "Moonshine Base" }).waitFor();
    await page.getByRole("button", { name: "Skip for now" }).waitFor();
    await card.getByRole("button", { name: "Download (274 MB)" }).click();
    await card.getByText("Starting…").waitFor();
    assert.deepEqual(await argsOf(page, "download_model_cmd"), [{ modelId: SPEECH_EN.id }]);
    // Still downloading: the user may move on without waiting.
    await page.getByRole("button", { name: "Skip for now" }).waitFor();

    const total = 274 * 1024 * 1024;
    await onFake(page, (fake, t) =>
      fake.emit("model-progress", { model_id: "moonshine-base-en-int8", bytes_done: t / 4, bytes_total: t }),
      total,
    );
    await card.getByText("68.5 MB of 274 MB").waitFor();
    const bar = card.getByRole("progressbar", { name: "Downloading Moonshine Base" });
    assert.equal(await bar.getAttribute("aria-valuenow"), "25");
    await shoot(page, "onboarding-downloading");

    await onFake(page, (fake) => fake.finishDownload("moonshine-base-en-int8"));
    await card.getByText("In use").waitFor();
    const next = page.getByRole("button", { name: "Continue", exact: true });
    assert.equal(await next.getAttribute("class"), "btn");
    await next.click();

    await atStep(page, 4);
    await heading(page, "Try it");
    assert.deepEqual(await page.locator(".onboarding .keycap").allInnerTexts(), ["Ctrl", "Alt"]);
    assert.equal(await page.getByText("No speech model is installed yet.").count(), 0);
    const practice = page.getByRole("textbox", { name: "Practice area" });
    await practice.fill("Hello there");
    await shoot(page, "onboarding-try");
    await click(page, "Back");
    await atStep(page, 3);
    await click(page, "Continue");
    assert.equal(await practice.inputValue(), "Hello there");

    await click(page, "Finish");
    await heading(page, "General");
    assert.equal((await storedSettings(page)).onboarding_done, true);
    await close();
  });

  it("goes through without any model, device list or saved choice", async () => {
    const { page, close } = await openMain({
      agent: MAC_AGENT,
      bridge: {
        // As when the model list could not be read at start.
        models: [],
        replies: { list_input_devices: { error: "microphone problem: cannot list devices" } },
      },
    });
    await click(page, "Get started");
    const microphone = page.getByRole("combobox", { name: "Microphone" });
    await microphone.waitFor();
    assert.deepEqual(await microphone.locator("option").allInnerTexts(), ["System default"]);
    await page.getByRole("alert")
      .getByText("The microphones cannot be listed: microphone problem: cannot list devices").waitFor();
    await page.getByText("open System Settings, Privacy & Security, Microphone").waitFor();
    await click(page, "Continue");
    await atStep(page, 3);
    assert.equal(await page.locator(".model-card").count(), 0);
    await shoot(page, "onboarding-no-model");
    await click(page, "Skip for now");
    await page.getByText("No speech model is installed yet. You can download one later in Models.").waitFor();
    assert.deepEqual(await page.locator(".onboarding .keycap").allInnerTexts(), ["⌃ Control", "⌥ Option"]);
    await close();
  });

  it("reads the models again on the model step, so a model put in place by hand counts", async () => {
    const { page, close } = await openMain({
      bridge: {
        // Read at start, before the files were put into the models folder.
        replies: { list_models: [{ value: catalogue() }] },
        models: catalogue({ [SPEECH_EN.id]: { status: "ready" } }),
      },
    });
    await waitForCalls(page, "list_models", 1);
    await click(page, "Get started");
    await click(page, "Continue");
    await atStep(page, 3);
    const next = page.getByRole("button", { name: "Continue", exact: true });
    await next.waitFor();
    assert.equal(await next.getAttribute("class"), "btn");
    assert.equal(await page.locator(".model-card").getByRole("button").count(), 0);
    await close();
  });

  it("offers the speech models already installed in place of the download, and says so", async () => {
    /** @type {[string[], string, string][]} */
    const cases = [
      [
        [SPEECH_EU.id],
        "Parakeet v3 is already on this computer. Choose “Use this model” to dictate with it; nothing needs downloading.",
        "Parakeet v3 is installed but not in use yet. You can choose it later in Models.",
      ],
      [
        [SPEECH_EU.id, SPEECH_ANY.id],
        "Parakeet v3 and Qwen3 ASR are already on this computer. Choose “Use this model” on one of them to dictate with it; nothing needs downloading.",
        "Parakeet v3 and Qwen3 ASR are installed, but none is in use yet. You can choose one later in Models.",
      ],
    ];
    for (const [ids, offered, notInUse] of cases) {
      // Kept after erasing the data, or put in place by hand; the settings choose the default.
      const ready = Object.fromEntries(ids.map((id) => [id, { status: "ready" }]));
      const { page, close } = await openMain({ bridge: { models: catalogue(ready) } });
      await click(page, "Get started");
      await click(page, "Continue");
      await atStep(page, 3);
      // About choosing what is there: "Use this model" leads, nothing is removed from here.
      await heading(page, "Choose your speech model");
      await page.getByText(offered).waitFor();
      assert.equal(await page.getByText("one-time download", { exact: false }).count(), 0);
      const names = await page.locator(".model-card h3").allInnerTexts();
      assert.deepEqual(names.slice(-1), ["Moonshine Base"], "the default model's download stays on offer");
      assert.equal(names.length, ids.length + 1);
      const classes = async (/** @type {string} */ name) =>
        page.getByRole("button", { name, exact: true }).evaluateAll((b) => b.map((e) => e.className));
      assert.deepEqual(await classes("Use this model"), ids.map(() => "btn"));
      assert.deepEqual(await classes("Download (274 MB)"), ["btn secondary"]);
      assert.deepEqual(await classes("Skip for now"), ["btn ghost"]);
      assert.equal(await page.getByRole("button", { name: "Remove" }).count(), 0);
      await click(page, "Skip for now");
      await page.getByText(notInUse).waitFor();
      if (ids.length > 1) {
        await close();
        continue;
      }

      await click(page, "Back");
      await shoot(page, "onboarding-installed-model");
      await modelCard(page, "Parakeet v3").getByRole("button", { name: "Use this model" }).click();
      await modelCard(page, "Parakeet v3").getByText("In use").waitFor();
      await heading(page, "Your speech model");
      await page.getByText("Parakeet v3 is on this computer and in use.", { exact: false }).waitFor();
      assert.equal(await page.getByText("one-time download", { exact: false }).count(), 0);
      assert.equal((await storedSettings(page)).model_id, SPEECH_EU.id);
      assert.equal(await page.getByText(offered).count(), 0);
      assert.deepEqual(await page.locator(".model-card h3").allInnerTexts(), ["Parakeet v3"]);
      const next = page.getByRole("button", { name: "Continue", exact: true });
      assert.equal(await next.getAttribute("class"), "btn");
      await next.click();
      await atStep(page, 4);
      assert.equal(await page.locator(".onboarding .notice").count(), 0);
      await close();
    }
  });

  it("shows the previous choice again when a save is refused, and the first step after finishing", async () => {
    const refused = { error: "storage problem: disk full" };
    const { page, close } = await openMain({
      bridge: { devices: DEVICES, replies: { save_settings: [refused, refused] } },
    });
    await click(page, "Get started");
    const microphone = page.getByRole("combobox", { name: "Microphone" });
    await microphone.selectOption({ label: "Built-in Audio" });
    await waitForCalls(page, "save_settings", 1);
    await page.waitForFunction(() => document.querySelector("select")?.value === "__default__");
    await click(page, "Continue");
    await click(page, "Skip for now");
    await click(page, "Finish");
    await waitForCalls(page, "save_settings", 2);
    await atStep(page, 1);
    await heading(page, "Speak softly. Write beautifully.");
    assert.equal(await page.getByText("disk full").count(), 0);
    assert.equal((await storedSettings(page)).onboarding_done, false);
    await close();
  });

  it("keeps its buttons under the pointer from step to step", async () => {
    const windows = [
      { viewport: { width: 1120, height: 780 }, size: "compact", permissions: {} },
      { viewport: { width: 1120, height: 780 }, size: "compact", permissions: { hotkey_ready: false } },
      { viewport: { width: 800, height: 580 }, size: "large", permissions: {} },
    ];
    for (const { viewport, size, permissions } of windows) {
      const { page, close } = await openMain({ viewport, bridge: { models: catalogue(), permissions } });
      await page.evaluate((v) => localStorage.setItem("nv.textsize", v), size);
      await page.reload();
      /** Where the step's last button (the one that goes on) stands. */
      const forward = async () => {
        await settled(page);
        const box = await page.locator(".onboarding-actions .btn").last().boundingBox();
        return box && { right: Math.round(box.x + box.width), bottom: Math.round(box.y + box.height) };
      };
      const at = [];
      for (const [step, next] of [[1, "Get started"], [2, "Continue"], [3, "Skip for now"], [4, ""]]) {
        await atStep(page, /** @type {number} */ (step));
        at.push(await forward());
        if (step === 3) {
          // A download under way makes the model's card taller.
          await page.locator(".model-card").getByRole("button", { name: "Download (274 MB)" }).click();
          await page.locator(".model-card").getByText("Starting…").waitFor();
          at.push(await forward());
        }
        if (next) await click(page, /** @type {string} */ (next));
      }
      const where = JSON.stringify({ viewport, size, permissions });
      for (const place of at) {
        assert.ok(
          place && at[0] && Math.abs(place.right - at[0].right) <= 1 && Math.abs(place.bottom - at[0].bottom) <= 1,
          `${where}: ${JSON.stringify(at)}`,
        );
      }
      await close();
    }
  });

  it("shows the practice box apart from the panel in both themes", async () => {
    for (const theme of ["light", "dark"]) {
      const { page, close } = await openMain({ bridge: { settings: { theme } } });
      for (const step of ["Get started", "Continue", "Skip for now"]) await click(page, step);
      const practice = page.getByRole("textbox", { name: "Practice area" });
      await practice.waitFor();
      // The contrast of the box's edge and of its ground with the panel's ground.
      const contrast = await practice.evaluate((box) => {
        const panel = /** @type {Element} */ (box.closest(".onboarding"));
        const canvas = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
        /** Relative luminance of a CSS colour, drawn to learn its sRGB value. @param {string} colour */
        const luminance = (colour) => {
          if (!canvas) return 0;
          canvas.clearRect(0, 0, 1, 1);
          canvas.fillStyle = getComputedStyle(panel).backgroundColor;
          canvas.fillRect(0, 0, 1, 1);
          canvas.fillStyle = colour;
          canvas.fillRect(0, 0, 1, 1);
          const [r, g, b] = [...canvas.getImageData(0, 0, 1, 1).data].map((v) => {
            const c = v / 255;
            return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ground = luminance(getComputedStyle(panel).backgroundColor);
        const ratio = (/** @type {string} */ colour) => {
          const l = luminance(colour);
          return (Math.max(l, ground) + 0.05) / (Math.min(l, ground) + 0.05);
        };
        const style = getComputedStyle(box);
        return Math.max(ratio(style.backgroundColor), ratio(style.borderTopColor));
      });
      assert.ok(contrast >= 1.15, `${theme}: the practice box's contrast with the panel is ${contrast.toFixed(2)}`);
      await shoot(page, `onboarding-try-${theme}`);
      await close();
    }
  });

  it("shows a missing permission on every step until the polling finds it granted", async () => {
    const { page, close } = await openMain({
      clock: true,
      agent: MAC_AGENT,
      bridge: { permissions: { input_monitoring: false, hotkey_ready: false } },
    });
    const notice = page.getByRole("alert").filter({ hasText: "Nolvane needs your permission" });
    for (const [step, button] of [[1, "Get started"], [2, "Continue"], [3, "Skip for now"]]) {
      await atStep(page, /** @type {number} */ (step));
      await notice.waitFor();
      await click(page, /** @type {string} */ (button));
    }
    await atStep(page, 4);
    await notice.waitFor();
    await shoot(page, "onboarding-permission");

    await onFake(page, (fake) => fake.setPermissions({ input_monitoring: true, hotkey_ready: true }));
    await page.clock.runFor(3000);
    await notice.waitFor({ state: "detached" });
    const retries = (await argsOf(page, "retry_hotkey")).length;
    await page.clock.runFor(9000);
    assert.equal((await argsOf(page, "retry_hotkey")).length, retries);
    await close();
  });
});
