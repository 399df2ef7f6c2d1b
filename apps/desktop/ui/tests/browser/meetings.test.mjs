// @ts-check
// The Meetings page of the built main window in Debian's chromium, with the fake bridge answering
// as the backend would.
//   node tests/browser/meetings.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite, callsOf, onFake } from "../support/browser.mjs";
import { goTo, READY } from "../support/main-window.mjs";
import {
  STARTED,
  countOf,
  emit,
  reply,
  clipboard,
  nextFrame,
  typeAtEnd,
  shows,
  confirmationStandsApart,
} from "../support/page-steps.mjs";
import { inTextSize, staysPut, WINDOWS } from "../support/steady.mjs";

const { open } = browserSuite();

/** @param {Record<string, unknown>} [over] */
function meeting(over = {}) {
  return {
    id: 7,
    title: "Standup",
    started_at: STARTED,
    duration_ms: 0,
    status: "recording",
    summary: null,
    action_items: [],
    segments: 0,
    ...over,
  };
}

/** @param {Record<string, unknown>} m @param {unknown[]} segments */
const detail = (m, segments) => ({ meeting: m, segments });

describe("meetings", () => {
  it("records a meeting started on the page, live until it is saved", async () => {
    const { page, shoot, close } = await open("/index.html", {
      bridge: {
        settings: READY,
        replies: {
          meeting_start: { value: 7 },
          list_input_devices: { value: [{ id: "usb", name: "USB microphone", is_default: false }] },
        },
      },
    });
    await goTo(page, "Meetings");
    await shows(page, "No meetings yet.");
    const start = page.getByRole("button", { name: "Start meeting" });

    // A dictation holds the worker: no meeting can start meanwhile.
    await emit(page, "core-event", { type: "state", state: "recording" });
    await page.waitForFunction(() => document.querySelector(".row .btn:disabled")?.textContent === "Start meeting");
    await emit(page, "core-event", { type: "state", state: "idle" });
    await page.waitForFunction(() => document.querySelector(".row .btn:not(:disabled)")?.textContent === "Start meeting");

    await reply(page, "list_meetings", { value: [meeting()] });
    await reply(page, "get_meeting", { value: detail(meeting(), []) });
    await start.click();
    const [{ title }] = await callsOf(page, "meeting_start", 1);
    assert.match(String(title), /^Meeting, /);
    await emit(page, "core-event", { type: "state", state: "meeting" });
    await page.getByLabel("Meeting title").waitFor();
    await shows(page, "Recording 0:00 · 0 phrases");
    // The detail is live once the progress names its meeting.
    await emit(page, "core-event", { type: "meeting_progress", meeting_id: 7, segments: 0, elapsed_ms: 1000 });
    await shows(page, "Listening… phrases appear after each pause.");
    assert.equal(await start.count(), 0);
    assert.equal(await page.getByRole("button", { name: "Summarise" }).count(), 0);
    assert.match(await page.locator(".card p.small").innerText(), /· recording…$/);

    // Each new phrase count reads the list and the open detail again.
    const lists = await countOf(page, "list_meetings");
    const details = await countOf(page, "get_meeting");
    const phrase = { start_ms: 4000, speaker: "You", text: "Let's begin." };
    await reply(page, "list_meetings", { value: [meeting({ segments: 1 })] });
    await reply(page, "get_meeting", { value: detail(meeting({ segments: 1 }), [phrase]) });
    await emit(page, "core-event", { type: "meeting_progress", meeting_id: 7, segments: 1, elapsed_ms: 65000 });
    await shows(page, "Let's begin.");
    await shows(page, "Recording 1:05 · 1 phrases");
    await callsOf(page, "list_meetings", lists + 1);
    await callsOf(page, "get_meeting", details + 1);
    await shoot("meetings-live");

    await page.getByRole("button", { name: "← All meetings" }).click();
    await page.locator(".pick").getByText(/· recording…$/).waitFor();
    await page.locator(".pick").click();

    // Stopping: the worker goes idle, the list says the meeting is done, the detail follows.
    const done = meeting({ status: "done", duration_ms: 65000, segments: 1 });
    await page.getByRole("button", { name: "Stop and save" }).click();
    await callsOf(page, "meeting_stop", 1);
    await reply(page, "list_meetings", { value: [done] });
    await reply(page, "get_meeting", { value: detail(done, [phrase]) });
    await emit(page, "core-event", { type: "meeting_ended", meeting_id: 7, segments: 1, duration_ms: 65000 });
    await emit(page, "core-event", { type: "state", state: "idle" });
    await page.getByRole("button", { name: "Summarise" }).waitFor();
    assert.match(await page.locator(".card p.small").innerText(), /· 1:05$/);
    await start.waitFor();

    // The source: the dictation microphone is stored as no device.
    const source = page.getByLabel("Meeting audio source");
    await source.selectOption("usb");
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.settings().meeting_device === "usb");
    await source.selectOption("__dictation__");
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.settings().meeting_device === null);
    await close();
  });

  it("says while a meeting records that the other people are not, where the computer has nothing to record", async () => {
    const reason = "computer audio not found: no default output device";
    const told = "Only your microphone is being recorded, not the other people.";
    const { page, shoot, close } = await open("/index.html", {
      bridge: {
        settings: READY,
        replies: { list_meetings: { value: [meeting()] }, get_meeting: { value: detail(meeting(), []) } },
      },
    });
    await goTo(page, "Meetings");
    // A meeting started elsewhere (the shortcut) that records the other people too says nothing.
    await emit(page, "core-event", { type: "state", state: "meeting" });
    await emit(page, "core-event", {
      type: "meeting_progress", meeting_id: 7, segments: 0, elapsed_ms: 1000,
    });
    await shows(page, "Recording 0:01 · 0 phrases");
    assert.equal(await page.getByText(told).count(), 0);

    // Without them: told under the recording row, with what to do and the reason after it.
    await emit(page, "core-event", {
      type: "meeting_progress", meeting_id: 7, segments: 0, elapsed_ms: 2000, computer_audio_missing: reason,
    });
    const notice = page.getByRole("status").filter({ hasText: told });
    await notice.waitFor();
    assert.match(await notice.innerText(), /no sound output that can be recorded[^]*sound settings[^]*Details: computer audio not found: no default output device$/);
    const stop = await page.getByRole("button", { name: "Stop and save" }).boundingBox();
    const placed = await notice.boundingBox();
    assert.ok(stop && placed && placed.y >= stop.y + stop.height, "the notice sits below the Stop button");

    // The meeting's own view says it once, in place of the page's.
    await page.locator(".pick").click();
    await shows(page, "Listening… phrases appear after each pause.");
    await notice.waitFor();
    assert.equal(await page.getByText(told).count(), 1);
    assert.ok(
      await page.locator(".card", { has: page.getByLabel("Meeting title") }).getByText(told).isVisible(),
      "told in the meeting's view",
    );
    await shoot("meeting-without-the-other-people");

    // Gone with the meeting.
    await reply(page, "list_meetings", { value: [meeting({ status: "done", duration_ms: 2000 })] });
    await emit(page, "core-event", { type: "meeting_ended", meeting_id: 7, segments: 0, duration_ms: 2000 });
    await emit(page, "core-event", { type: "state", state: "idle" });
    await notice.waitFor({ state: "detached" });
    await close();
  });

  it("tells a meeting that could not start under its button, which stays put", async () => {
    const refusal = "microphone problem: no microphone found";
    const { page, close } = await open("/index.html", {
      bridge: { settings: READY, replies: { meeting_start: { error: refusal } } },
    });
    await goTo(page, "Meetings");
    await shows(page, "No meetings yet.");
    const start = page.getByRole("button", { name: "Start meeting" });
    await staysPut([start, page.getByRole("combobox", { name: "Meeting audio source" })], async () => {
      await start.click();
      await shows(page, refusal);
    }, "once the failure is told");
    await close();
  });

  it("shows only the newest list and detail when replies come back out of order", async () => {
    const { page, fake, close } = await open("/index.html", {
      bridge: { settings: READY, hold: ["list_meetings"] },
    });
    await goTo(page, "Meetings");
    await callsOf(page, "list_meetings", 1);
    await emit(page, "core-event", { type: "meeting_progress", meeting_id: 7, segments: 1, elapsed_ms: 1000 });
    await callsOf(page, "list_meetings", 2);

    await reply(page, "list_meetings", [
      { value: [meeting({ title: "Newer" })] },
      { value: [meeting({ title: "Older" })] },
    ]);
    await fake((f) => f.release("list_meetings", 1));
    await shows(page, "Newer");
    await fake((f) => {
      f.hold("list_meetings");
      f.release("list_meetings", 0);
    });
    await nextFrame(page);
    assert.equal(await page.getByText("Older").count(), 0);
    await reply(page, "list_meetings", { value: [meeting({ title: "Newer" })] });

    // Within one open detail the same holds for its reads.
    await fake((f) => f.hold("get_meeting"));
    await page.locator(".pick").click();
    await callsOf(page, "get_meeting", 1);
    await emit(page, "core-event", { type: "meeting_progress", meeting_id: 7, segments: 2, elapsed_ms: 2000 });
    await callsOf(page, "get_meeting", 2);
    const phrase = (/** @type {string} */ text) => ({ start_ms: 0, speaker: null, text });
    await reply(page, "get_meeting", [
      { value: detail(meeting(), [phrase("newer phrase")]) },
      { value: detail(meeting(), [phrase("older phrase")]) },
    ]);
    await fake((f) => f.release("get_meeting", 1));
    await shows(page, "newer phrase");
    await fake((f) => f.release("get_meeting", 0));
    await nextFrame(page);
    assert.equal(await page.getByText("older phrase").count(), 0);
    await close();
  });

  const finished = meeting({
    id: 9,
    title: "",
    status: "done",
    duration_ms: 3723000,
    summary: "- First point\n-Second\n\n - third ",
    action_items: ["Send the notes", "Book the room"],
    segments: 3,
  });
  const phrases = [
    { start_ms: 1000, speaker: "You", text: "Shall we start?" },
    { start_ms: 61000, speaker: "Speaker 1", text: "Yes, go ahead." },
    { start_ms: 125000, speaker: null, text: "(laughter)" },
  ];

  it("reads a finished meeting: summary bullets, action items, transcript with speakers", async () => {
    const { page, close, shoot } = await open("/index.html", {
      bridge: {
        settings: READY,
        replies: { list_meetings: { value: [finished] }, get_meeting: { value: detail(finished, phrases) } },
      },
    });
    await goTo(page, "Meetings");
    // A meeting without a title is listed as "Meeting".
    const pick = page.locator(".pick");
    assert.equal(await pick.locator("strong").innerText(), "Meeting");
    assert.match(await pick.locator("span").innerText(), / · 1:02:03$/);
    await pick.click();

    await shows(page, "Shall we start?");
    assert.deepEqual(await page.locator(".bullets:not(.checks) li").allInnerTexts(), ["First point", "Second", "- third"]);
    assert.deepEqual(await page.locator(".bullets.checks li").allInnerTexts(), ["Send the notes", "Book the room"]);
    assert.deepEqual(await page.locator(".transcript .time").allInnerTexts(), ["0:01", "1:01", "2:05"]);
    assert.deepEqual(await page.locator(".transcript .speaker").evaluateAll((b) => b.map((e) => e.className)), [
      "speaker you",
      "speaker",
    ]);
    assert.equal(
      await page.getByRole("button", { name: "Speaker 1" }).getAttribute("title"),
      "Click to rename this speaker everywhere in the meeting",
    );
    assert.equal(await page.getByRole("button", { name: "Summarise again" }).isEnabled(), true);
    await shoot("meeting-detail");

    // Speaker names: Escape, an empty and an unchanged name rename nothing; Enter renames.
    const chip = page.getByRole("button", { name: "Speaker 1" });
    const edit = page.getByLabel("New name for Speaker 1");
    for (const [typed, key] of [["Ana", "Escape"], ["   ", "Enter"], [" Speaker 1 ", "Enter"]]) {
      await chip.click();
      assert.equal(await edit.evaluate((e) => e === document.activeElement), true);
      await edit.fill(typed);
      await edit.press(key);
      await chip.waitFor();
    }
    const reads = await countOf(page, "get_meeting");
    await chip.click();
    await edit.fill(" Ana ");
    await edit.press("Enter");
    assert.deepEqual(await callsOf(page, "rename_speaker", 1), [{ id: 9, from: "Speaker 1", to: "Ana" }]);
    await callsOf(page, "get_meeting", reads + 1);
    // Leaving the field ends the edit too.
    await chip.click();
    await edit.fill("Bo");
    await page.getByLabel("Meeting title").click();
    assert.deepEqual((await callsOf(page, "rename_speaker", 2))[1], { id: 9, from: "Speaker 1", to: "Bo" });
    await close();
  });

  it("shows what an action came to under its buttons, moving neither them nor the title being typed", async () => {
    const file = "/home/user/Documents/Nolvane/Meetings/Weekly planning with the product and design teams, 14 March 2025.md";
    const refusal = "cannot open the file manager: no file manager is running and no application is set to open folders on this desktop";
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const titled = { ...finished, title: "Standup" };
      const { page, close } = await open("/index.html", {
        viewport,
        clipboard: true,
        bridge: {
          settings: READY,
          hold: ["export_meeting"],
          replies: {
            list_meetings: { value: [titled] },
            get_meeting: { value: detail(titled, phrases) },
            meeting_markdown_text: { value: "# Standup\n" },
            export_meeting: { value: file },
            reveal_path: [{ value: null }, { error: refusal }],
          },
        },
      });
      await inTextSize(page, size);
      await goTo(page, "Meetings");
      await page.locator(".pick").click();
      const title = page.getByLabel("Meeting title");
      const controls = [
        title,
        ...["Summarise again", "Copy as Markdown", "Save as file", "Delete"].map((name) =>
          page.getByRole("button", { name, exact: true }),
        ),
      ];
      await controls[4].waitFor();

      // Saved while the user types a new title: the title keeps every key and is renamed.
      await page.getByRole("button", { name: "Save as file" }).click();
      await callsOf(page, "export_meeting", 1);
      await typeAtEnd(title, " weekly");
      await staysPut(controls, async () => {
        await onFake(page, (fake) => fake.release("export_meeting"));
        await shows(page, `Saved to ${file}`);
      }, `once "Saved to" shows ${where}`);
      await page.keyboard.type(" sync");
      await title.blur();
      assert.deepEqual(await callsOf(page, "rename_meeting", 1), [{ id: 9, title: "Standup weekly sync" }]);

      await staysPut(controls, async () => {
        await page.getByRole("button", { name: "Copy as Markdown" }).click();
        await shows(page, "Copied as Markdown.");
      }, `once "Copied" shows ${where}`);

      // A desktop that cannot show the file: said under the buttons, with the path to copy.
      await staysPut(controls, async () => {
        await page.getByRole("button", { name: "Save as file" }).click();
        await onFake(page, (fake) => fake.release("export_meeting"));
        await shows(page, "No file manager could show the file");
      }, `once the file could not be shown ${where}`);
      const told = page.getByRole("status").filter({ hasText: "No file manager could show the file" });
      assert.deepEqual(await told.locator("strong, p").allInnerTexts(), [
        "Saved as a file.", "No file manager could show the file", "To open it, find it yourself at:", file, refusal,
      ]);
      await told.getByText(file, { exact: true }).click({ clickCount: 3 });
      assert.equal(await page.evaluate(() => String(getSelection()).trim()), file);
      await close();
    }
  });

  it("keeps the buttons beside \"Summarise\" in place while it reads \"Summarising…\" and \"Summarise again\"", async () => {
    const untitled = { ...finished, title: "Standup", summary: null, action_items: [] };
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const { page, close } = await open("/index.html", {
        viewport,
        bridge: {
          settings: READY,
          hold: ["summarize_meeting"],
          replies: {
            list_meetings: { value: [untitled] },
            get_meeting: { value: detail(untitled, phrases) },
            summarize_meeting: {
              value: { detail: detail({ ...untitled, summary: "- Ship it" }, phrases), source: "quick", note: null },
            },
          },
        },
      });
      await inTextSize(page, size);
      await goTo(page, "Meetings");
      await page.locator(".pick").click();
      const beside = ["Copy as Markdown", "Save as file", "Delete"].map((name) =>
        page.getByRole("button", { name, exact: true }),
      );
      const summarise = page.getByRole("button", { name: "Summarise", exact: true });
      await summarise.scrollIntoViewIfNeeded();
      await staysPut(beside, async () => {
        await summarise.click();
        await page.getByRole("button", { name: "Summarising…" }).waitFor();
      }, `once it reads "Summarising…" ${where}`);
      await staysPut(beside, async () => {
        await onFake(page, (fake) => fake.release("summarize_meeting"));
        await page.getByRole("button", { name: "Summarise again" }).waitFor();
      }, `once it reads "Summarise again" ${where}`);
      await close();
    }
  });

  it("summarises, copies, saves, renames and deletes a meeting, showing each failure", async () => {
    const titled = { ...finished, title: "Standup", summary: null, action_items: [] };
    const summarised = { ...titled, summary: "- Ship it", action_items: ["Write the notes"] };
    const { page, close } = await open("/index.html", {
      clipboard: true,
      bridge: {
        settings: READY,
        replies: {
          list_meetings: { value: [titled] },
          get_meeting: { value: detail(titled, phrases) },
          summarize_meeting: [
            { error: "another summary is still being written" },
            { value: { detail: detail(summarised, phrases), source: "online", note: "Online summaries are off." } },
          ],
          meeting_markdown_text: { value: "# Standup\n\n- Ship it\n" },
          export_meeting: { value: "/home/user/Documents/Nolvane/Standup.md" },
          delete_meeting: [{ error: "stop the meeting before deleting it" }],
        },
      },
    });
    await goTo(page, "Meetings");
    await page.locator(".pick").click();
    const summarise = page.getByRole("button", { name: "Summarise", exact: true });
    await summarise.click();
    await shows(page, "another summary is still being written");
    const lists = await countOf(page, "list_meetings");
    await summarise.click();
    await shows(page, "Written by your online service (the transcript text was sent; see Privacy). Online summaries are off.");
    assert.equal(await page.getByRole("alert").count(), 0);
    await shows(page, "Ship it");
    await page.getByRole("button", { name: "Summarise again" }).waitFor();
    await callsOf(page, "list_meetings", lists + 1);

    await page.getByRole("button", { name: "Copy as Markdown" }).click();
    await shows(page, "Copied as Markdown.");
    assert.equal(await clipboard(page), "# Standup\n\n- Ship it\n");
    const [{ when }] = await callsOf(page, "meeting_markdown_text", 1);
    assert.match(await page.locator(".card p.small").innerText(), new RegExp(`^${when} · `));

    await page.getByRole("button", { name: "Save as file" }).click();
    await shows(page, "Saved to /home/user/Documents/Nolvane/Standup.md");
    assert.deepEqual(await callsOf(page, "export_meeting", 1), [{ id: 9, when }]);
    assert.deepEqual(await callsOf(page, "reveal_path", 1), [{ path: "/home/user/Documents/Nolvane/Standup.md" }]);

    // The title: sent as typed when it differs after trimming.
    const title = page.getByLabel("Meeting title");
    await title.fill("  Standup ");
    await title.blur();
    await title.fill(" Weekly ");
    await title.blur();
    assert.deepEqual(await callsOf(page, "rename_meeting", 1), [{ id: 9, title: " Weekly " }]);

    // Delete asks first, out of a double click's reach; a refusal shows and closes the
    // question; "Keep" goes back.
    const remove = page.getByRole("button", { name: "Delete", exact: true });
    await confirmationStandsApart(page, "Delete", "Yes, delete", "delete_meeting");
    await page.getByRole("button", { name: "Keep" }).click();
    // The keys land on "Keep", and go back to "Delete" with it.
    const focused = (/** @type {string} */ text) =>
      page.waitForFunction((t) => document.activeElement?.textContent === t, text);
    await remove.click();
    await focused("Keep");
    await page.keyboard.press("Enter");
    await focused("Delete");
    await remove.click();
    await page.getByRole("button", { name: "Yes, delete" }).click();
    await shows(page, "stop the meeting before deleting it");
    await remove.waitFor();
    await reply(page, "list_meetings", { value: [] });
    await remove.click();
    await page.getByRole("button", { name: "Yes, delete" }).click();
    await shows(page, "No meetings yet.");
    assert.deepEqual(await callsOf(page, "delete_meeting", 2), [{ id: 9 }, { id: 9 }]);
    assert.equal(await countOf(page, "rename_meeting"), 1);
    await close();
  });
});
