// @ts-check
// The texts that differ by platform, and the notices every platform shares, in the built main
// window: a Linux desktop (the backend's `permission_status` says "linux") runs every model on
// the processor, loads no writing model, reports no calls and has no privacy panes; a Mac keeps
// the texts of its own.
//   node tests/browser/platform-texts.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { LINUX_AGENT, MAC_AGENT } from "../support/chromium.mjs";
import { catalogue, SPEECH_EN, WRITING } from "../support/catalogue.mjs";
import {
  argsOf,
  goTo,
  heading,
  mainWindowSuite,
  modelCard,
  onFake,
  READY,
  storedSettings,
  waitForCalls,
} from "../support/main-window.mjs";
import { staysPut } from "../support/steady.mjs";

const { openMain, shoot } = mainWindowSuite();

/** @typedef {import("playwright-core").Page} Page */

/** The whole text of the page's content column. @param {Page} page */
const pageText = (page) => page.locator(".page").innerText();

// Two models as the built-in catalogue names them for the platforms it was written for.
const GPU_MODELS = [
  {
    ...SPEECH_EN, id: "whisper-large-v3-q5_0", name: "Whisper Large v3 (recommended for Apple)",
    note: "Uses the graphics chip.", size_mb: 1031, multilingual: true, languages: ["auto"],
  },
  {
    ...SPEECH_EN, id: "whisper-large-v3-turbo-q5_0", name: "Whisper Large v3 Turbo (recommended for Windows)",
    note: "Uses the graphics chip.", size_mb: 547, multilingual: true, languages: ["auto"],
  },
];

/** How many files of the built-in catalogue are checked by digest, and how many there are. */
function catalogueFiles() {
  const url = new URL("../../../../../libs/nv-asr/src/manifest.json", import.meta.url);
  const files = JSON.parse(readFileSync(url, "utf8")).models.flatMap((/** @type {any} */ m) => m.files);
  return { byDigest: files.filter((/** @type {any} */ f) => f.sha256).length, all: files.length };
}

describe("models page", () => {
  it("on Linux names no platform and no graphics chip, and says what a download is checked against", async () => {
    const { byDigest, all } = catalogueFiles();
    /** @type {[string, string[], RegExp, RegExp][]} */
    const platforms = [
      [
        LINUX_AGENT,
        ["Whisper Large v3", "Whisper Large v3 Turbo"],
        new RegExp(`${byDigest} of the ${all} files in the catalogue against their SHA-256 fingerprint, the other ${all - byDigest} by their exact size only`),
        /Files are checked against a fingerprint/,
      ],
      [
        MAC_AGENT,
        GPU_MODELS.map((m) => m.name),
        /Files are checked against a fingerprint so a damaged download is never used\./,
        /SHA-256/,
      ],
    ];
    for (const [agent, names, says, saysNot] of platforms) {
      const { page, close } = await openMain({
        agent,
        bridge: { settings: READY, models: [...GPU_MODELS, ...catalogue()] },
      });
      await goTo(page, "Models");
      await page.locator(".model-card").first().waitFor();
      const cards = await page.locator(".model-card h3").allInnerTexts();
      assert.deepEqual(cards.slice(0, 2), names, agent);
      const hints = await page.locator(".model-hint").allInnerTexts();
      assert.equal(hints.some((h) => h.includes("Uses the graphics chip.")), agent === MAC_AGENT, agent);
      const notice = await page.locator(".page > .notice").first().innerText();
      assert.match(notice, says, agent);
      assert.doesNotMatch(notice, saysNot, agent);
      if (agent === LINUX_AGENT) await shoot(page, "models-linux");
      await close();
    }
  });

  it("on Linux says that summaries do not use the writing models, which stay downloadable", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: READY,
        // Named as the built-in catalogue names it.
        models: catalogue({ [WRITING.id]: { status: "ready", name: "Writing assistant (recommended)" } }).concat({
          ...WRITING, id: "qwen2.5-0.5b-instruct-q4", name: "Writing assistant (light)", size_mb: 400,
        }),
      },
    });
    await goTo(page, "Models");
    await page.getByText("Meeting summaries do not use these models yet", { exact: false }).waitFor();
    assert.equal(await page.getByText("Writes better meeting summaries").count(), 0);
    // The cards agree: none is recommended, and none is used for summaries.
    assert.equal(await page.getByText("(recommended)", { exact: false }).count(), 0);
    assert.equal(await page.getByText("Summaries and edits", { exact: false }).count(), 0);
    assert.equal(
      await modelCard(page, "Writing assistant").locator(".model-hint").innerText(),
      "Not used yet · 1100 MB · speed fast · accuracy good",
    );
    // The chosen one is installed, not "In use", and can be removed; none can be chosen.
    const chosen = modelCard(page, "Writing assistant");
    assert.deepEqual(await chosen.locator(".badge").allInnerTexts(), ["Installed"]);
    assert.deepEqual(await chosen.getByRole("button").allInnerTexts(), ["Remove"]);
    const light = modelCard(page, "Writing assistant (light)");
    assert.deepEqual(await light.getByRole("button").allInnerTexts(), ["Download (400 MB)"]);
    await light.getByRole("button", { name: "Download (400 MB)" }).click();
    await waitForCalls(page, "download_model_cmd", 1);
    await chosen.getByRole("button", { name: "Remove" }).click();
    await chosen.getByRole("button", { name: "Download (1100 MB)" }).waitFor();
    assert.deepEqual(await argsOf(page, "remove_model"), [{ modelId: WRITING.id }]);
    // The setting stays as it was.
    assert.equal((await storedSettings(page)).writing_model_id, WRITING.id);
    assert.equal((await argsOf(page, "save_settings")).length, 0);
    await close();
  });
});

describe("online mode page", () => {
  it("tells on every platform that meeting recordings are sent too, the other people's voices included", async () => {
    for (const agent of [LINUX_AGENT, MAC_AGENT]) {
      const { page, close } = await openMain({ agent, bridge: { settings: READY } });
      await goTo(page, "Online mode");
      await page.getByRole("radio", { name: "Online when available" }).click();
      const confirm = page.locator(".notice").filter({ hasText: "Send audio to api.openai.com?" });
      await confirm
        .getByText(
          "Each time you dictate, the recording of that phrase is uploaded to api.openai.com to be turned into text. " +
            "So is every phrase of a meeting you record, including the other people's voices when you also record them.",
          { exact: false },
        )
        .waitFor();
      const sent = await page.locator(".card", { hasText: "What is sent, exactly" }).locator("li").allInnerTexts();
      assert.equal(
        sent[1],
        "Meetings: each phrase of a meeting you record, as a short audio file, including the other people's voices when you also record them.",
        agent,
      );
      await close();
    }
  });
});

describe("privacy page", () => {
  it("says that deleting the data folder leaves the online service's key where the platform keeps it", async () => {
    /** @type {[string, string][]} */
    const platforms = [
      [LINUX_AGENT, "your desktop's keyring"],
      [MAC_AGENT, "your computer's secure credential store"],
    ];
    for (const [agent, keeper] of platforms) {
      const { page, close } = await openMain({ agent, bridge: { settings: READY } });
      await goTo(page, "Privacy");
      const card = page.locator(".card", { has: page.getByRole("heading", { name: "Where your data lives" }) });
      await card.waitFor();
      assert.match(
        await card.innerText(),
        new RegExp(
          "Speech models are in the models folder inside it\\. Delete the folder to remove everything but the " +
            `online service's API key, if you saved one: that is kept in ${keeper}\\. ` +
            "“Remove key” on the Online mode page, or “Erase my data” below, deletes it\\.",
        ),
        agent,
      );
      await close();
    }
  });
});

describe("meetings page", () => {
  it("on Linux shows the call switches off and unusable, saying why, and keeps their settings", async () => {
    const stored = { ...READY, meeting_detect: true, meeting_auto_start: true };
    const { page, close } = await openMain({ bridge: { settings: stored } });
    await goTo(page, "Meetings");
    const notice = page.getByRole("switch", { name: "Notice calls automatically" });
    const auto = page.getByRole("switch", { name: "Record without asking" });
    await notice.waitFor();
    for (const toggle of [notice, auto]) {
      assert.equal(await toggle.isDisabled(), true);
      assert.equal(await toggle.isChecked(), false);
    }
    await page
      .getByText("Nothing on a Linux desktop tells which app is in a call, so calls are not noticed or recorded by themselves here.")
      .waitFor();
    assert.equal(await page.getByText("a small bubble offers to record it", { exact: false }).count(), 0);
    // The source lists microphones only: the switch is the way to the computer's audio.
    await page
      .getByText("Pick the microphone. To record the other people in a call too, turn on “Also record the other people” below.")
      .waitFor();
    assert.doesNotMatch(await pageText(page), /computer audio”/);
    const other = page.getByRole("switch", { name: "Also record the other people" });
    assert.equal(await other.isDisabled(), false);
    await other.click();
    await waitForCalls(page, "save_settings", 1);
    const saved = await storedSettings(page);
    assert.deepEqual([saved.meeting_detect, saved.meeting_auto_start, saved.meeting_computer_audio], [true, true, false]);
    await shoot(page, "meetings-linux");
    await close();
  });

  it("elsewhere off the Mac keeps the switches that watch for calls", async () => {
    const { page, close } = await openMain({
      bridge: { settings: { ...READY, meeting_detect: false }, permissions: { platform: "windows" } },
    });
    await goTo(page, "Meetings");
    const notice = page.getByRole("switch", { name: "Notice calls automatically" });
    await notice.waitFor();
    assert.equal(await notice.isDisabled(), false);
    await page.getByText("Pick “computer audio” to capture the other people in an online call.").waitFor();
    assert.equal(await page.getByRole("switch", { name: "Record without asking" }).count(), 0);
    await notice.click();
    await page.getByRole("switch", { name: "Record without asking" }).waitFor();
    assert.equal((await storedSettings(page)).meeting_detect, true);
    await close();
  });
});

describe("microphone and shortcut notices", () => {
  it("tells where to choose the microphone on each platform", async () => {
    /** @type {[string, string | undefined, string][]} */
    const platforms = [
      [LINUX_AGENT, undefined, "If nothing is heard, choose your microphone as the input device in your desktop's sound settings, and check that it is not muted there."],
      [MAC_AGENT, undefined, "If nothing is heard, open System Settings, Privacy & Security, Microphone, and allow Nolvane."],
      [LINUX_AGENT, "windows", "If nothing is heard, check system settings, Privacy & security, Microphone, and allow desktop apps to use the microphone."],
    ];
    for (const [agent, platform, hint] of platforms) {
      const { page, close } = await openMain({
        agent,
        bridge: { settings: READY, ...(platform ? { permissions: { platform } } : {}) },
      });
      await goTo(page, "Dictation");
      await page.getByText(hint, { exact: true }).waitFor();
      await close();
    }
  });

  it("on Linux heads a hotkey that failed as the shortcut not working, with the hotkey's error", async () => {
    const error = "hotkey problem: the X server reports no raw key events";
    const { page, close } = await openMain({
      bridge: { settings: READY, permissions: { hotkey_ready: false, hotkey_error: error } },
    });
    await heading(page, "General");
    const notice = page.getByRole("alert").filter({ hasText: "The dictation shortcut is not working" });
    await notice.getByText(error).waitFor();
    assert.equal(await page.getByText("Nolvane needs your permission").count(), 0);
    assert.equal(await notice.getByText("Privacy & Security", { exact: false }).count(), 0);
    assert.deepEqual(await notice.getByRole("button").allInnerTexts(), ["Check again"]);
    await shoot(page, "general-hotkey-linux");
    await close();
  });
});

describe("missing speech model", () => {
  it("says so on the General and Meetings pages until the model is installed, with the way to it", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY, models: catalogue() } });
    await heading(page, "General");
    const missing = "The speech model Moonshine Base is not installed. Until it is installed, nothing you say is turned into text.";
    await page.getByText(missing).waitFor();
    await shoot(page, "general-no-model");
    await goTo(page, "Meetings");
    await page.getByText(missing).waitFor();
    await page.getByRole("button", { name: "Open the Models page" }).click();
    await heading(page, "Models");

    await modelCard(page, "Moonshine Base").getByRole("button", { name: "Download (274 MB)" }).click();
    await goTo(page, "General");
    await page.getByText("The speech model Moonshine Base is still downloading.").waitFor();
    await onFake(page, (fake, id) => fake.finishDownload(id, "download cancelled", "incomplete"), SPEECH_EN.id);
    await page.getByText("The speech model Moonshine Base is only partly downloaded.").waitFor();
    // With the online service on, speech is still written while the service answers.
    await onFake(page, (fake) => fake.applySettings({ processing: "hybrid" }));
    await page.getByText("Until it is installed, speech is turned into text only while your online service is reachable.").waitFor();

    await page.getByRole("button", { name: "Open the Models page" }).click();
    await modelCard(page, "Moonshine Base").getByRole("button", { name: "Resume download" }).click();
    await onFake(page, (fake, id) => fake.finishDownload(id), SPEECH_EN.id);
    await modelCard(page, "Moonshine Base").getByText("In use").waitFor();
    await goTo(page, "General");
    await goTo(page, "Meetings");
    assert.doesNotMatch(await pageText(page), /speech model/);
    await close();
  });
});

describe("web links", () => {
  it("says where a page of the website could not be opened that no browser could, with its address to copy", async () => {
    const failure = "cannot open the browser: Chromium Web Browser ended as it started (exit status 1)";
    const { page, close } = await openMain({
      bridge: { settings: READY, replies: { open_web: { error: failure } } },
    });
    /** Plain words, the address (which a triple click selects whole), then the reason. @param {import("playwright-core").Locator} scope @param {string} address */
    const told = async (scope, address) => {
      const alert = scope.getByRole("alert");
      await alert.getByText("No browser could open the page").waitFor();
      assert.deepEqual(await alert.locator("strong, p").allInnerTexts(), [
        "No browser could open the page",
        "To read it, copy its address into a browser:",
        address,
        failure,
      ]);
      await alert.getByText(address, { exact: true }).click({ clickCount: 3 });
      assert.equal(await page.evaluate(() => String(getSelection()).trim()), address);
    };

    await goTo(page, "About");
    await page.locator(".page").getByRole("button", { name: "Website" }).click();
    await told(page.locator(".page"), "https://nolvane.app/home/");
    await shoot(page, "about-no-browser");

    // Beside the sidebar's button, which stays where it was clicked, until dismissed.
    const feedback = page.locator(".sidebar").getByRole("button", { name: "Send feedback" });
    await staysPut([feedback], async () => {
      await feedback.click();
      await told(page.locator(".sidebar"), "https://nolvane.app/feedback/");
    }, "once the failure is told");
    await shoot(page, "sidebar-no-browser");
    await page.locator(".sidebar").getByRole("button", { name: "Dismiss" }).click();
    await page.locator(".sidebar").getByRole("alert").waitFor({ state: "detached" });

    await goTo(page, "Privacy");
    await page.getByRole("button", { name: "Read the privacy policy" }).click();
    await told(page.locator(".page"), "https://nolvane.app/privacy/");

    // Once the browser opens, the old failure goes.
    await onFake(page, (fake) => fake.setReply("open_web", { value: null }));
    await page.getByRole("button", { name: "Terms of service" }).click();
    await page.locator(".page").getByRole("alert").waitFor({ state: "detached" });
    assert.deepEqual((await argsOf(page, "open_web")).map((a) => a.page), ["home", "feedback", "privacy", "terms"]);
    await close();
  });
});
