// @ts-check
// The Models and Online mode pages in the built main window, with the fake bridge in place of
// the shell: every state of a model's card, downloads driven by the backend's events, and the
// online service's forms.
//   node tests/browser/models-online.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { MAC_AGENT } from "../support/chromium.mjs";
import { catalogue, SPEAKER, SPEECH_ANY, SPEECH_EN, SPEECH_EU, WRITING } from "../support/catalogue.mjs";
import {
  argsOf,
  goTo,
  mainWindowSuite,
  modelCard,
  onFake,
  READY,
  storedSettings,
  waitForCalls,
} from "../support/main-window.mjs";
import { boxes, inTextSize, stayedPut, staysPut, WINDOWS } from "../support/steady.mjs";

const { openMain, shoot } = mainWindowSuite();

/** @typedef {import("playwright-core").Page} Page */

/** The buttons a card offers. @param {Page} page @param {string} name */
const buttons = (page, name) => modelCard(page, name).getByRole("button").allInnerTexts();

/** @param {Page} page @param {string} name */
const badges = (page, name) => modelCard(page, name).locator(".badge").allInnerTexts();

describe("models page", () => {
  it("shows each model's state and offers what can be done with it", async () => {
    const { page, close } = await openMain({
      agent: MAC_AGENT,
      bridge: {
        settings: READY,
        models: catalogue({
          [SPEECH_EN.id]: { status: "ready" },
          [SPEECH_EU.id]: { status: "ready" },
          [SPEECH_ANY.id]: { status: "incomplete" },
          [SPEAKER.id]: { status: "ready" },
        }),
      },
    });
    await goTo(page, "Models");
    assert.deepEqual(await page.locator(".group-title").allInnerTexts(), [
      "Speech recognition", "Writing assistant", "Speaker labels",
    ]);
    /** @type {[string, string[], string[], string][]} */
    const expected = [
      ["Moonshine Base", ["In use"], [], "English · 274 MB · speed fast · accuracy good"],
      ["Parakeet v3", ["Installed"], ["Use this model", "Remove"], "Recommended · Many languages · 640 MB · speed fast · accuracy best"],
      ["Qwen3 ASR", [], ["Resume download"], "Many languages · 2100 MB · speed slow · accuracy best"],
      // Chosen by the settings, so in use even before it is installed.
      ["Writing assistant", ["In use"], ["Download (1100 MB)"], "Summaries and edits · 1100 MB · speed fast · accuracy good"],
      ["Speaker labels", ["In use"], ["Remove"], "Tells the people in a meeting apart · 38 MB"],
    ];
    for (const [name, badge, offers, hint] of expected) {
      assert.deepEqual(await badges(page, name), badge, name);
      assert.deepEqual(await buttons(page, name), offers, name);
      assert.equal(await modelCard(page, name).locator(".model-hint").innerText(), hint);
    }
    await shoot(page, "models");

    await modelCard(page, "Parakeet v3").getByRole("button", { name: "Use this model" }).click();
    await modelCard(page, "Parakeet v3").getByText("In use").waitFor();
    assert.equal((await storedSettings(page)).model_id, SPEECH_EU.id);
    assert.deepEqual(await buttons(page, "Moonshine Base"), ["Use this model", "Remove"]);
    await modelCard(page, "Moonshine Base").getByRole("button", { name: "Remove" }).click();
    await modelCard(page, "Moonshine Base").getByRole("button", { name: "Download (274 MB)" }).waitFor();
    assert.deepEqual(await argsOf(page, "remove_model"), [{ modelId: SPEECH_EN.id }]);
    await close();
  });

  it("follows a download from its start through its progress to the installed model", async () => {
    const { page, close } = await openMain({
      agent: MAC_AGENT,
      bridge: { settings: { ...READY, writing_model_id: "none" }, models: catalogue() },
    });
    await goTo(page, "Models");
    const writing = modelCard(page, "Writing assistant");
    await writing.getByRole("button", { name: "Download (1100 MB)" }).click();
    await writing.getByText("Starting…").waitFor();
    assert.deepEqual(await buttons(page, "Writing assistant"), ["Cancel"]);
    const bar = writing.getByRole("progressbar", { name: "Downloading Writing assistant" });
    assert.equal(await bar.getAttribute("aria-valuenow"), "0");

    /** @param {number} done @param {number} total */
    const progress = (done, total) =>
      onFake(page, (fake, p) => fake.emit("model-progress", p), {
        model_id: WRITING.id, bytes_done: done, bytes_total: total,
      });
    // A total of nothing yet gives an empty bar, not a broken one.
    await progress(4096, 0);
    await writing.getByText("4 KB of 1 KB").waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), "0");
    const total = 1100 * 1048576;
    await progress(total / 2, total);
    await writing.getByText("550 MB of 1100 MB").waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), "50");
    await shoot(page, "models-downloading");

    await onFake(page, (fake, id) => fake.finishDownload(id), WRITING.id);
    await writing.getByText("Installed").waitFor();
    assert.deepEqual(await buttons(page, "Writing assistant"), ["Use this model", "Remove"]);
    await writing.getByRole("button", { name: "Use this model" }).click();
    await writing.getByText("In use").waitFor();
    assert.equal((await storedSettings(page)).writing_model_id, WRITING.id);
    await close();
  });

  it("shows a refused start, a cancelled download and a failed removal on the model's card", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: READY,
        models: catalogue({ [SPEECH_EU.id]: { status: "ready" } }),
        replies: {
          download_model_cmd: [{ error: "cannot start download: no more threads" }],
          remove_model: [{ error: "speech model unavailable: cannot remove model: permission denied" }],
        },
      },
    });
    await goTo(page, "Models");
    const any = modelCard(page, "Qwen3 ASR");
    await any.getByRole("button", { name: "Download (2100 MB)" }).click();
    await any.getByRole("alert").getByText("cannot start download: no more threads").waitFor();

    // A new start clears the old error; a cancel ends with the backend's text and the button its
    // new status calls for.
    await any.getByRole("button", { name: "Download (2100 MB)" }).click();
    await any.getByRole("alert").waitFor({ state: "detached" });
    await any.getByRole("button", { name: "Cancel" }).click();
    await waitForCalls(page, "cancel_download", 1);
    assert.deepEqual(await argsOf(page, "cancel_download"), [{ modelId: SPEECH_ANY.id }]);
    await onFake(page, (fake, id) =>
      fake.finishDownload(id, "speech model unavailable: download cancelled", "incomplete"),
      SPEECH_ANY.id,
    );
    await any.getByRole("alert").getByText("speech model unavailable: download cancelled").waitFor();
    await any.getByRole("button", { name: "Resume download" }).waitFor();

    // A failed removal still reads the list again; it is told under the card's buttons, which
    // stay where they were clicked.
    const eu = modelCard(page, "Parakeet v3");
    const reads = (await argsOf(page, "list_models")).length;
    const buttons = [eu.getByRole("button", { name: "Use this model" }), eu.getByRole("button", { name: "Remove" })];
    await buttons[1].scrollIntoViewIfNeeded();
    await staysPut(buttons, async () => {
      await buttons[1].click();
      await eu.getByRole("alert").getByText("cannot remove model: permission denied", { exact: false }).waitFor();
    }, "once the failed removal is told");
    await waitForCalls(page, "list_models", reads + 1);
    await shoot(page, "models-errors");
    await close();
  });

  it("reads the list again each time it is shown, so a model put in place by hand counts", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: READY,
        // Read at start, before the files were put into the models folder.
        replies: { list_models: [{ value: catalogue() }] },
        models: catalogue({ [SPEAKER.id]: { status: "ready" } }),
      },
    });
    await waitForCalls(page, "list_models", 1);
    await goTo(page, "Models");
    await modelCard(page, "Speaker labels").getByRole("button", { name: "Remove" }).waitFor();
    await close();
  });

  it("rolls a refused choice back and tells it on the General page", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: READY,
        models: catalogue({ [SPEECH_EU.id]: { status: "ready" } }),
        replies: { save_settings: [{ error: "'parakeet-v3-eu-int8' is not a speech model" }] },
      },
    });
    await goTo(page, "Models");
    await modelCard(page, "Parakeet v3").getByRole("button", { name: "Use this model" }).click();
    await waitForCalls(page, "save_settings", 1);
    await modelCard(page, "Parakeet v3").getByText("Installed").waitFor();
    assert.deepEqual(await badges(page, "Moonshine Base"), ["In use"]);
    await goTo(page, "General");
    await page.getByRole("alert").getByText("'parakeet-v3-eu-int8' is not a speech model").waitFor();
    await close();
  });
});

/** @param {Page} page @param {string} name */
const button = (page, name) => page.getByRole("button", { name, exact: true });

/** @param {Page} page */
const processing = (page) =>
  page.getByRole("radiogroup", { name: "Where speech is recognised" }).locator('[aria-checked="true"]').innerText();

/** The card with the title. @param {Page} page @param {string} title */
const card = (page, title) =>
  page.locator(".card").filter({ has: page.getByRole("heading", { name: title, exact: true }) });

/**
 * Waits for an action's result message, right under the buttons of the card that ran it.
 * @param {Page} page @param {string} title the card's @param {string} text @param {boolean} error
 */
async function result(page, title, text, error) {
  const told = card(page, title).getByRole(error ? "alert" : "status").filter({ hasText: text });
  await told.getByText(text, { exact: true }).waitFor();
  return told;
}

describe("online mode page", () => {
  it("asks before sending audio, which needs a saved key, and turns off with the key", async () => {
    const { page, close } = await openMain({ bridge: { settings: READY } });
    await goTo(page, "Online mode");
    await page.getByText("On this computer only. Nothing is ever uploaded.").waitFor();

    await page.getByRole("radio", { name: "Online when available" }).click();
    const confirm = page.locator(".notice").filter({ hasText: "Send audio to api.openai.com?" });
    await confirm.getByText("Save an API key below first.").waitFor();
    assert.equal(await button(page, "Yes, send my audio").isDisabled(), true);
    assert.equal(await processing(page), "This computer only");
    assert.equal((await argsOf(page, "save_settings")).length, 0);

    // The host follows the address as it is typed, before anything is saved.
    await page.getByRole("textbox", { name: "Service address" }).fill("https://llm.example.org:8443/v1");
    await page.getByText("Send audio to llm.example.org:8443?").waitFor();
    await shoot(page, "online-confirm");
    await button(page, "Discard").click();
    await button(page, "Cancel").click();
    await confirm.waitFor({ state: "detached" });

    const key = page.getByRole("textbox", { name: "API key" });
    assert.equal(await key.getAttribute("type"), "password");
    assert.equal(await key.getAttribute("placeholder"), "Paste your key");
    assert.equal(await button(page, "Save key").isDisabled(), true);
    await key.fill("   ");
    assert.equal(await button(page, "Save key").isDisabled(), true);
    await key.press("Enter");
    await key.fill(" sk-test ");
    await key.press("Enter");
    await result(page, "API key", "Key saved in your computer's secure credential store.", false);
    assert.deepEqual(await argsOf(page, "set_cloud_key"), [{ key: " sk-test " }]);
    assert.equal(await key.inputValue(), "");
    assert.equal(await key.getAttribute("placeholder"), "Replace the saved key");
    await page.getByText("A key is saved in your computer's secure credential store.", { exact: false }).waitFor();

    await page.getByRole("radio", { name: "Online when available" }).click();
    await button(page, "Yes, send my audio").click();
    await page.getByText("Audio is sent to api.openai.com while it is reachable, otherwise it stays on this computer.").waitFor();
    assert.equal((await storedSettings(page)).processing, "hybrid");
    await shoot(page, "online-hybrid");

    // Choosing it again asks nothing, now or after online processing is off.
    await page.getByRole("radio", { name: "Online when available" }).click();
    await button(page, "Remove key").click();
    await result(page, "API key", "Key removed. Online mode is off.", false);
    assert.equal(await processing(page), "This computer only");
    assert.equal(await button(page, "Yes, send my audio").count(), 0);
    assert.equal((await storedSettings(page)).processing, "local");
    assert.equal(await button(page, "Remove key").count(), 0);
    await close();
  });

  it("edits a copy of the service fields until it is saved or discarded", async () => {
    const refusal =
      "use https:// for a service on the internet; http:// is only allowed on this computer or your own network";
    const { page, close } = await openMain({ bridge: { settings: READY, cloudKey: true } });
    await goTo(page, "Online mode");
    const address = page.getByRole("textbox", { name: "Service address" });
    const speech = page.getByRole("textbox", { name: "Speech model name" });
    const writing = page.getByRole("textbox", { name: "Writing model name" });
    const fields = async () => [await address.inputValue(), await speech.inputValue(), await writing.inputValue()];
    const stored = ["https://api.openai.com/v1", "whisper-1", "gpt-4o-mini"];
    assert.equal(await address.getAttribute("placeholder"), "https://api.openai.com/v1");
    assert.equal(await button(page, "Save").isDisabled(), true);

    await button(page, "Groq").click();
    assert.deepEqual(await fields(), ["https://api.groq.com/openai/v1", "whisper-large-v3-turbo", "llama-3.1-8b-instant"]);
    assert.equal(await button(page, "Test connection").isDisabled(), true);
    await button(page, "Discard").click();
    assert.deepEqual(await fields(), stored);
    assert.equal(await button(page, "Discard").count(), 0);
    // The preset that equals what is stored changes nothing to save.
    await button(page, "OpenAI").click();
    assert.equal(await button(page, "Save").isDisabled(), true);

    await address.fill("http://example.com/v1");
    // A switch saves at once and leaves the copy alone.
    await page.getByRole("switch", { name: "Let the service write meeting summaries" }).click();
    await waitForCalls(page, "save_settings", 1);
    assert.equal(await address.inputValue(), "http://example.com/v1");

    await onFake(page, (fake, text) => fake.setReply("save_settings", [{ error: text }]), refusal);
    await button(page, "Save").click();
    await result(page, "Your service", refusal, true);
    assert.equal(await address.inputValue(), "http://example.com/v1");
    assert.equal((await storedSettings(page)).cloud.base_url, stored[0]);
    await shoot(page, "online-refused");

    await address.fill("http://192.168.1.20:8000/v1");
    await button(page, "Save").click();
    await result(page, "Your service", "Saved.", false);
    assert.deepEqual((await storedSettings(page)).cloud, {
      base_url: "http://192.168.1.20:8000/v1", asr_model: "whisper-1", llm_model: "gpt-4o-mini",
      send_dictionary_hints: false, summaries: true,
    });
    assert.equal(await button(page, "Save").isDisabled(), true);
    assert.equal(await button(page, "Test connection").isDisabled(), false);
    await close();
  });

  it("tests the connection one action at a time and shows the service's answer", async () => {
    const rejected = "transcription failed: online service: the service rejected the key";
    const { page, close } = await openMain({
      bridge: { settings: READY, cloudKey: true, hold: ["test_cloud_connection"] },
    });
    await goTo(page, "Online mode");
    await button(page, "Test connection").click();
    await waitForCalls(page, "test_cloud_connection", 1);
    await page.getByRole("textbox", { name: "API key" }).fill("sk-new");
    for (const name of ["Save key", "Test connection", "Remove key"]) {
      assert.equal(await button(page, name).isDisabled(), true, name);
    }
    await onFake(page, (fake) => fake.release("test_cloud_connection"));
    const accepted = await result(page, "API key", "The service accepted the key. Nothing of yours was sent.", false);
    // Beside the button that asked, not out of sight at the top of the page.
    const asked = await button(page, "Test connection").boundingBox();
    const answered = await accepted.boundingBox();
    assert.ok(asked && answered);
    const gap = answered.y - (asked.y + asked.height);
    assert.ok(gap >= 0 && gap < 40, `the result is ${gap} px under the button`);

    await onFake(page, (fake, text) => fake.setReply("test_cloud_connection", { error: text }), rejected);
    await button(page, "Test connection").click();
    await result(page, "API key", rejected, true);
    assert.equal(await page.getByText("The service accepted the key.").count(), 0);
    await close();
  });

  it("promises dictation on this computer when the service is unreachable only with a speech model installed", async () => {
    /** @type {[Record<string, Record<string, unknown>>, string][]} */
    const cases = [
      [{ [SPEECH_EN.id]: { status: "ready" } }, "dictation continues on this computer with Moonshine Base."],
      [{}, "nothing you say is turned into text: no speech model is installed on this computer."],
    ];
    for (const [changes, told] of cases) {
      const { page, close } = await openMain({ bridge: { settings: READY, models: catalogue(changes) } });
      await goTo(page, "Online mode");
      const control = card(page, "You stay in control");
      await control.getByText(told, { exact: false }).waitFor();
      assert.equal(await control.getByText("dictation continues on this computer.", { exact: false }).count(), 0);
      await close();
    }
  });

  it("moves neither the key field nor a button when a result appears, and keeps what is typed meanwhile", async () => {
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const { page, close } = await openMain({
        viewport,
        bridge: { settings: READY, cloudKey: true, hold: ["save_settings", "set_cloud_key"] },
      });
      await inTextSize(page, size);
      await goTo(page, "Online mode");
      const key = page.getByRole("textbox", { name: "API key" });
      const keyButtons = [button(page, "Save key"), button(page, "Test connection"), button(page, "Remove key")];
      const controls = [key, button(page, "Save"), ...keyButtons];

      // The service is saved, and the user goes on to the key while the answer is on its way.
      await page.getByRole("textbox", { name: "Service address" }).fill("http://192.168.1.20:8000/v1");
      await button(page, "Save").click();
      await waitForCalls(page, "save_settings", 1);
      await key.click();
      await page.keyboard.type("sk-half");
      const before = await boxes(controls);
      await onFake(page, (fake) => fake.release("save_settings"));
      await result(page, "Your service", "Saved.", false);
      await stayedPut(controls, before, `once "Saved." shows ${where}`);
      await page.keyboard.type("-and-the-rest");
      await key.press("Enter");
      assert.deepEqual(await argsOf(page, "set_cloud_key"), [{ key: "sk-half-and-the-rest" }]);

      // The key's own result shows under its buttons, moving none of them.
      const beforeKey = await boxes(keyButtons);
      await onFake(page, (fake) => fake.release("set_cloud_key"));
      await result(page, "API key", "Key saved in your computer's secure credential store.", false);
      await stayedPut(keyButtons, beforeKey, `once the key is saved ${where}`);
      await close();
    }
  });

  it("treats a status that cannot be read as no key", async () => {
    const { page, close } = await openMain({
      bridge: {
        settings: READY,
        cloudKey: true,
        replies: { cloud_status: { error: "storage problem: database is locked" } },
      },
    });
    await goTo(page, "Online mode");
    await waitForCalls(page, "cloud_status", 1);
    assert.equal(await button(page, "Test connection").isDisabled(), true);
    assert.equal(await button(page, "Remove key").count(), 0);
    await page.getByRole("radio", { name: "Online when available" }).click();
    assert.equal(await button(page, "Yes, send my audio").isDisabled(), true);
    await close();
  });
});
