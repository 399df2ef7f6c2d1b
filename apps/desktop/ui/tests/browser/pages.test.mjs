// @ts-check
// The Notes, Dictionary, Snippets, History, Privacy and About pages of the built main window in
// Debian's chromium, with the fake bridge answering as the backend would.
//   node tests/browser/pages.test.mjs DIST [SCREENSHOTS]
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { browserSuite, callsOf, onFake } from "../support/browser.mjs";
import { goTo, READY } from "../support/main-window.mjs";
import {
  STARTED,
  countOf,
  emit,
  reply,
  typeAtEnd,
  shows,
  gone,
  confirmationStandsApart,
} from "../support/page-steps.mjs";
import { inTextSize, staysPut, WINDOWS } from "../support/steady.mjs";

const { open } = browserSuite();

describe("notes", () => {
  /** @param {number} id @param {Record<string, unknown>} [over] */
  const note = (id, over = {}) => ({ id, title: "", body: "", created_at: STARTED, updated_at: STARTED, ...over });

  it("searches a moment after typing, and creates notes from the button and the shortcut", async () => {
    const { page, close } = await open("/index.html", { clock: true, bridge: { settings: READY } });
    await goTo(page, "Notes");
    await page.clock.runFor(199);
    assert.equal(await countOf(page, "list_notes"), 0);
    await page.clock.runFor(1);
    assert.deepEqual(await callsOf(page, "list_notes", 1), [{ query: null }]);
    await shows(page, "No notes yet.");

    const search = page.getByLabel("Search notes");
    await search.pressSequentially("pl");
    await page.clock.runFor(150);
    await search.pressSequentially("an ");
    await page.clock.runFor(199);
    assert.equal(await countOf(page, "list_notes"), 1);
    await page.clock.runFor(1);
    assert.deepEqual((await callsOf(page, "list_notes", 2))[1], { query: "plan" });
    await shows(page, "No notes match.");

    await reply(page, "create_note", { value: note(3) });
    await reply(page, "list_notes", { value: [note(3)] });
    await page.getByRole("button", { name: "New note" }).click();
    await page.getByLabel("Note text").waitFor();
    // The caret waits in the new note's text.
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Note text");
    assert.deepEqual(await callsOf(page, "create_note", 1), [{ title: "", body: "" }]);
    assert.deepEqual((await callsOf(page, "list_notes", 3))[2], { query: null });
    assert.equal(await search.inputValue(), "");

    await page.getByRole("button", { name: "← All notes" }).click();
    await shows(page, "Empty note");
    await reply(page, "create_note", { value: note(4, { title: "Fresh" }) });
    await reply(page, "list_notes", { value: [note(4, { title: "Fresh" }), note(3)] });
    await emit(page, "open-page", { page: "notes", intent: "new-note" });
    await page.waitForFunction(() => /** @type {HTMLInputElement} */ (document.querySelector('[aria-label="Note title"]'))?.value === "Fresh");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Note text");
    assert.equal(await countOf(page, "create_note"), 2);
    await close();
  });

  it("tells a note that could not be made under the search field and its button, which stay put", async () => {
    const { page, close } = await open("/index.html", {
      bridge: { settings: READY, replies: { create_note: { error: "storage problem: disk full" } } },
    });
    await goTo(page, "Notes");
    await shows(page, "No notes yet.");
    const controls = [page.getByLabel("Search notes"), page.getByRole("button", { name: "New note" })];
    await staysPut(controls, async () => {
      await controls[1].click();
      await shows(page, "storage problem: disk full");
    }, "once the failure is told");
    await close();
  });

  it("saves 700 ms after the last edit, and at once when the editor closes", async () => {
    const { page, close } = await open("/index.html", {
      clock: true,
      bridge: { settings: READY, replies: { list_notes: { value: [note(1, { title: "Plan", body: "one" })] } } },
    });
    await goTo(page, "Notes");
    await page.clock.runFor(200);
    await page.getByRole("button", { name: /^Plan/ }).click();
    const body = page.getByLabel("Note text");
    const status = page.locator(".card [role=status]");

    await typeAtEnd(body, " two");
    await page.clock.runFor(400);
    await typeAtEnd(body, "!");
    await page.clock.runFor(699);
    assert.equal(await status.innerText(), "Saving…");
    assert.equal(await countOf(page, "update_note"), 0);
    const lists = await countOf(page, "list_notes");
    await page.clock.runFor(1);
    assert.deepEqual(await callsOf(page, "update_note", 1), [{ id: 1, title: "Plan", body: "one two!" }]);
    await status.getByText("Saved").waitFor();
    await callsOf(page, "list_notes", lists + 1);

    // A refused save says so under the buttons, moving nothing being typed into; the next edit
    // tries again.
    await reply(page, "update_note", [{ error: "storage problem: disk I/O error" }]);
    await typeAtEnd(page.getByLabel("Note title"), "s");
    const editor = [
      page.getByLabel("Note title"),
      body,
      ...["Copy", "Earlier versions", "Delete"].map((name) => page.getByRole("button", { name, exact: true })),
    ];
    await staysPut(editor, async () => {
      await page.clock.runFor(700);
      await status.getByText("Not saved").waitFor();
      await shows(page, "storage problem: disk I/O error");
    }, "once the refused save is told");
    await typeAtEnd(body, "?");
    await page.clock.runFor(700);
    assert.deepEqual((await callsOf(page, "update_note", 3))[2], { id: 1, title: "Plans", body: "one two!?" });
    await status.getByText("Saved").waitFor();

    // Back to the list, or to another page, within the 700 ms still saves.
    await typeAtEnd(body, " x");
    await page.getByRole("button", { name: "← All notes" }).click();
    assert.equal((await callsOf(page, "update_note", 4))[3].body, "one two!? x");
    await page.getByRole("button", { name: /^Plan/ }).click();
    await typeAtEnd(page.getByLabel("Note text"), "y");
    await goTo(page, "Dictionary");
    assert.equal((await callsOf(page, "update_note", 5))[4].body, "oney");
    await page.clock.runFor(2000);
    assert.equal(await countOf(page, "update_note"), 5);
    await close();
  });

  it("restores an earlier version without saving it again, and deletes after asking", async () => {
    const long = "v".repeat(150);
    const { page, close, shoot } = await open("/index.html", {
      clock: true,
      bridge: {
        settings: READY,
        replies: {
          list_notes: { value: [note(1, { title: "Plan", body: "now" })] },
          note_versions: [
            { value: [] },
            {
              value: [
                { id: 12, note_id: 1, body: long, created_at: STARTED },
                { id: 11, note_id: 1, body: "", created_at: STARTED - 60 },
              ],
            },
          ],
          restore_note_version: { value: note(1, { title: "Plan", body: long }) },
          delete_note: [{ error: "storage problem: database is locked" }],
        },
      },
    });
    await goTo(page, "Notes");
    await page.clock.runFor(200);
    await page.getByRole("button", { name: /^Plan/ }).click();
    await page.getByRole("button", { name: "Earlier versions" }).click();
    await shows(page, "No earlier versions yet.");
    await page.getByRole("button", { name: "Hide versions" }).click();
    await gone(page, "No earlier versions yet.");
    await page.getByRole("button", { name: "Earlier versions" }).click();
    const previews = page.locator(".version > span:nth-child(2)");
    await previews.first().waitFor();
    assert.deepEqual(await previews.allInnerTexts(), ["v".repeat(140), "(empty)"]);
    await shoot("note-versions");

    await page.getByRole("button", { name: "Restore" }).first().click();
    assert.deepEqual(await callsOf(page, "restore_note_version", 1), [{ versionId: 12 }]);
    await page.waitForFunction((text) => /** @type {HTMLTextAreaElement} */ (document.querySelector(".note-body")).value === text, long);
    assert.equal(await page.locator(".version").count(), 0);
    assert.equal(await page.locator(".card [role=status]").innerText(), "Saved");
    await page.clock.runFor(1500);
    assert.equal(await countOf(page, "update_note"), 0);

    // A refused delete keeps the question open; a second try closes the editor.
    await confirmationStandsApart(page, "Delete", "Yes, delete", "delete_note");
    await page.getByRole("button", { name: "Yes, delete" }).click();
    await shows(page, "storage problem: database is locked");
    await reply(page, "list_notes", { value: [] });
    await page.getByRole("button", { name: "Yes, delete" }).click();
    await shows(page, "No notes yet.");
    assert.deepEqual(await callsOf(page, "delete_note", 2), [{ id: 1 }, { id: 1 }]);
    await close();
  });
});

describe("dictionary and snippets", () => {
  it("adds and removes dictionary entries, showing the backend's refusals", async () => {
    const { page, close, shoot } = await open("/index.html", {
      bridge: {
        settings: READY,
        replies: {
          get_dictionary: { value: [{ heard: "cube ernetes", written: "Kubernetes" }] },
          upsert_dictionary: [
            { error: "the spelling cannot be empty" },
            {
              value: [
                { heard: "cube ernetes", written: "Kubernetes" },
                { heard: "nol vane", written: "Nolvane" },
              ],
            },
          ],
          remove_dictionary: [{ value: [{ heard: "nol vane", written: "Nolvane" }] }, { value: [] }],
        },
      },
    });
    await goTo(page, "Dictionary");
    await shows(page, "Kubernetes");
    const heard = page.getByLabel("Heard as");
    const written = page.getByLabel("Write as");
    const add = page.getByRole("button", { name: "Add", exact: true });
    assert.equal(await add.isEnabled(), false);
    await heard.fill("nol vane");
    await written.fill("  ");
    assert.equal(await add.isEnabled(), false);

    // Enter adds even so, and the backend says what is missing; the fields keep their text.
    await written.press("Enter");
    await shows(page, "the spelling cannot be empty");
    assert.equal(await heard.inputValue(), "nol vane");
    await written.fill("Nolvane");
    await add.click();
    await shows(page, "Nolvane");
    assert.deepEqual((await callsOf(page, "upsert_dictionary", 2))[1], { entry: { heard: "nol vane", written: "Nolvane" } });
    assert.equal(await heard.inputValue(), "");
    assert.equal(await page.getByRole("alert").count(), 0);
    await shoot("dictionary");

    await page.getByRole("button", { name: "Remove" }).first().click();
    await gone(page, "Kubernetes");
    await page.getByRole("button", { name: "Remove" }).click();
    await shows(page, "Nothing here yet. Add names, product terms or jargon you use often.");
    assert.deepEqual(await callsOf(page, "remove_dictionary", 2), [{ heard: "cube ernetes" }, { heard: "nol vane" }]);
    await close();
  });

  it("tells a refusal under the fields or the row that asked, moving neither, and keeps what is typed", async () => {
    for (const { viewport, size } of [WINDOWS[0], WINDOWS[2]]) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const words = [{ heard: "cube ernetes", written: "Kubernetes" }, { heard: "nol vane", written: "Nolvane" }];
      const { page, close } = await open("/index.html", {
        viewport,
        bridge: {
          settings: READY,
          hold: ["upsert_dictionary"],
          replies: {
            get_dictionary: { value: words },
            upsert_dictionary: [{ error: "the spelling cannot be empty" }],
            remove_dictionary: [{ error: "storage problem: database is locked" }],
            upsert_snippet: [{ error: "the trigger is already used by another snippet" }],
          },
        },
      });
      await inTextSize(page, size);
      await goTo(page, "Dictionary");
      await shows(page, "Kubernetes");
      const heard = page.getByLabel("Heard as");
      const written = page.getByLabel("Write as");
      const form = [heard, written, page.getByRole("button", { name: "Add", exact: true })];
      await heard.fill("cube");
      await written.fill(" ");
      await written.press("Enter");
      await callsOf(page, "upsert_dictionary", 1);
      // The user goes on typing while the refusal is on its way.
      await typeAtEnd(heard, "r");
      await staysPut(form, async () => {
        await onFake(page, (fake) => fake.release("upsert_dictionary"));
        await shows(page, "the spelling cannot be empty");
      }, `once the refused word is told ${where}`);
      await page.keyboard.type("netes");
      assert.equal(await heard.inputValue(), "cubernetes");

      const removes = page.getByRole("button", { name: "Remove" });
      await removes.last().scrollIntoViewIfNeeded();
      await staysPut([removes.first(), removes.last()], async () => {
        await removes.last().click();
        await shows(page, "storage problem: database is locked");
      }, `once the refused removal is told ${where}`);
      // On a line of its own right under the entry whose button asked.
      const under = await page.locator("table").getByRole("alert").evaluate((e) => e.closest("tr")?.previousElementSibling?.textContent);
      assert.match(String(under), /^nol vaneNolvane/);

      await goTo(page, "Snippets");
      const snippet = [
        page.getByLabel("When I say"),
        page.getByLabel("Write this"),
        page.getByRole("button", { name: "Add snippet" }),
      ];
      await snippet[0].fill("sig");
      await snippet[1].fill("Best wishes");
      await snippet[2].scrollIntoViewIfNeeded();
      await staysPut(snippet, async () => {
        await snippet[2].click();
        await shows(page, "the trigger is already used by another snippet");
      }, `once the refused snippet is told ${where}`);
      await close();
    }
  });

  it("adds snippets, and the snippet shortcut puts the cursor in “When I say”", async () => {
    const sig = { trigger: "my sign-off", body: "Best wishes,\nJane" };
    const { page, close } = await open("/index.html", {
      bridge: {
        settings: READY,
        replies: { upsert_snippet: { value: [sig] }, remove_snippet: { value: [] } },
      },
    });
    await emit(page, "open-page", { page: "snippets", intent: "new-snippet" });
    await page.getByRole("heading", { level: 1, name: "Snippets" }).waitFor();
    const trigger = page.getByLabel("When I say");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "When I say");
    await shows(page, "No snippets yet. Try an email address, a sign-off or a link.");

    const add = page.getByRole("button", { name: "Add snippet" });
    await trigger.fill(sig.trigger);
    assert.equal(await add.isEnabled(), false);
    await page.getByLabel("Write this").fill(sig.body);
    await add.click();
    await shows(page, "my sign-off");
    assert.deepEqual(await callsOf(page, "upsert_snippet", 1), [{ snippet: sig }]);
    assert.equal(await page.locator("td.wrap").innerText(), "Best wishes,\nJane");

    // Also on a page already shown.
    await page.getByLabel("Write this").focus();
    await emit(page, "open-page", { page: "snippets", intent: "new-snippet" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "When I say");
    await page.getByRole("button", { name: "Remove" }).click();
    assert.deepEqual(await callsOf(page, "remove_snippet", 1), [{ trigger: "my sign-off" }]);
    await shows(page, "No snippets yet. Try an email address, a sign-off or a link.");
    await close();
  });
});

describe("history", () => {
  it("reads a moment after showing, typing and each dictation; deletes, clears and copies", async () => {
    const row = (/** @type {number} */ id, /** @type {string} */ text) => ({
      id,
      created_at: STARTED,
      text,
      speech_ms: 1200,
      model_id: "m",
    });
    const { page, close, shoot } = await open("/index.html", {
      clock: true,
      clipboard: true,
      bridge: {
        settings: READY,
        replies: { get_history: [{ error: "storage problem: database is locked" }, { value: [row(1, "Hello there.")] }] },
      },
    });
    await goTo(page, "History");
    const clearAll = page.getByRole("button", { name: "Clear all" });
    assert.equal(await clearAll.isEnabled(), false);
    const search = page.getByLabel("Search history");
    await search.pressSequentially("he");
    await page.clock.runFor(199);
    assert.equal(await countOf(page, "get_history"), 0);
    // A search that fails is told under the field being typed into, which stays where it is.
    await staysPut([search, clearAll], async () => {
      await page.clock.runFor(1);
      await shows(page, "Your history could not be searched");
    }, "once the failed search is told");
    const failed = page.getByRole("alert");
    assert.deepEqual(await failed.locator("strong, p").allInnerTexts(), [
      "Your history could not be searched",
      "Nolvane could not look through your dictations for “he”, so it cannot tell which contain it. Dictation itself still works. Try the search again; if it keeps failing, restart Nolvane: it checks its data as it starts and tells you what it finds.",
    ]);
    // The system's own text only under "Details".
    const raw = failed.getByText("storage problem: database is locked", { exact: true });
    assert.equal(await raw.isVisible(), false);
    await failed.getByText("Details", { exact: true }).click();
    await raw.waitFor();

    await typeAtEnd(search, "l");
    await page.clock.runFor(199);
    assert.equal(await countOf(page, "get_history"), 1);
    await page.clock.runFor(1);
    assert.deepEqual(await callsOf(page, "get_history", 2), [
      { query: "he", limit: 200 },
      { query: "hel", limit: 200 },
    ]);
    await shows(page, "Hello there.");
    assert.equal(await page.getByRole("alert").count(), 0);

    // A dictation finished meanwhile shows its row without any action.
    await reply(page, "get_history", { value: [row(2, "New words."), row(1, "Hello there.")] });
    await emit(page, "core-event", { type: "done", chars: 12, outcome: { kind: "typed" }, latency_ms: 1500 });
    await shows(page, "Latest: Wrote 12 characters in 1.5 s");
    await page.clock.runFor(200);
    await shows(page, "New words.");
    await shoot("history");

    await page.getByRole("button", { name: "Copy" }).first().click();
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === "New words."));

    await reply(page, "get_history", { value: [row(1, "Hello there.")] });
    await page.getByRole("button", { name: "Delete", exact: true }).first().click();
    await gone(page, "New words.");
    assert.deepEqual(await callsOf(page, "delete_history", 1), [{ id: 2 }]);

    // An empty list says whether nothing matches the search or nothing is there at all.
    await reply(page, "get_history", { value: [] });
    await clearAll.click();
    await shows(page, "No dictation matches “hel”.");
    assert.equal(await countOf(page, "clear_history"), 1);
    assert.equal(await clearAll.isEnabled(), false);
    await search.fill("");
    await page.clock.runFor(200);
    await shows(page, "Nothing here yet.");

    await page.getByRole("switch", { name: "Keep a history" }).click();
    await page.waitForFunction(() => /** @type {any} */ (window).__fakeBridge.settings().history_enabled === false);
    await close();
  });

  it("tells the latest dictation and a failed search without moving the list, whose rows stay", async () => {
    const rows = [
      { id: 2, created_at: STARTED, text: "Pears and apples.", speech_ms: 900, model_id: "m" },
      { id: 1, created_at: STARTED, text: "Hello there.", speech_ms: 1200, model_id: "m" },
    ];
    const malformed = "storage problem: database disk image is malformed";
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const { page, close } = await open("/index.html", {
        viewport,
        bridge: { settings: READY, replies: { get_history: { value: rows } } },
      });
      await inTextSize(page, size);
      await goTo(page, "History");
      await shows(page, "Hello there.");
      const search = page.getByLabel("Search history");
      const controls = [
        search,
        page.getByRole("button", { name: "Clear all" }),
        page.getByRole("button", { name: "Copy" }).first(),
        page.getByRole("button", { name: "Delete", exact: true }).last(),
      ];
      await staysPut(controls, async () => {
        await emit(page, "core-event", { type: "done", chars: 64, outcome: { kind: "typed" }, latency_ms: 300 });
        await shows(page, "Latest: Wrote 64 characters in 0.3 s");
      }, `once the latest dictation is told ${where}`);

      // A search the store could not finish is no empty result: it says so, over the rows shown.
      await reply(page, "get_history", { error: malformed });
      await search.fill("apples");
      const failed = page.getByRole("alert");
      await failed.getByText("Your history could not be searched").waitFor();
      await failed.getByText("The list below is the one shown before this search.", { exact: false }).waitFor();
      assert.equal(await page.getByText("No dictation matches", { exact: false }).count(), 0);
      assert.equal(await page.locator("tbody tr").count(), 2);
      await close();
    }
  });

  it("tells a search that failed after one that found nothing as a failure, not as no match", async () => {
    const { page, close } = await open("/index.html", {
      clock: true,
      bridge: {
        settings: READY,
        replies: { get_history: [{ value: [] }, { value: [] }, { error: "storage problem: database disk image is malformed" }] },
      },
    });
    await goTo(page, "History");
    await page.clock.runFor(200);
    await shows(page, "Nothing here yet.");
    const search = page.getByLabel("Search history");
    await search.fill("pears");
    await page.clock.runFor(200);
    await shows(page, "No dictation matches “pears”.");
    await search.fill("apples");
    await page.clock.runFor(200);
    const failed = page.getByRole("alert");
    await failed.waitFor();
    assert.equal(await page.getByText("No dictation matches", { exact: false }).count(), 0);
    await failed.getByText("Your history could not be searched").waitFor();
    await failed.getByText("for “apples”, so it cannot tell", { exact: false }).waitFor();
    await close();
  });
});

describe("privacy and about", () => {
  /** @param {number} id */
  const receipt = (id) => ({
    id,
    created_at: STARTED - id,
    kind: "text",
    destination: "api.example.com",
    bytes: 2048,
    details: ["transcript text", "summary request"],
    ok: id !== 230,
  });

  it("lists at most 50 of the 200 receipts read, and clears them", async () => {
    // 230 stored; the backend answers the newest 200 of them for the limit the page sends.
    const stored = Array.from({ length: 230 }, (_, i) => receipt(230 - i));
    const { page, close, shoot } = await open("/index.html", {
      bridge: {
        settings: { ...READY, processing: "hybrid" },
        replies: { list_receipts: { value: stored.slice(0, 200) } },
      },
    });
    await goTo(page, "Privacy");
    await shows(
      page,
      "200 request(s) to an online service you connected. A receipt says what kind of data was sent and where, never the data itself.",
    );
    assert.deepEqual(await callsOf(page, "list_receipts", 1), [{ limit: 200 }]);
    assert.equal(await page.locator("tbody tr").count(), 50);
    const first = await page.locator("tbody tr").first().locator("td").allInnerTexts();
    assert.deepEqual(first.slice(1), ["transcript text, summary request (failed)", "api.example.com", "2 KB"]);
    assert.equal(await page.locator("tbody tr").nth(1).locator("td").nth(1).innerText(), "transcript text, summary request");

    // With the online service on, the page says so: what goes there, and two rows.
    await shows(
      page,
      "In Online mode, each phrase you dictate and each phrase of a meeting you record is sent to the online service you connected. If the service is unreachable, dictation continues on this computer only with an installed speech model (see Models). Audio is never saved. There are no accounts and no usage tracking.",
    );
    assert.equal(await page.getByText("Everything stays on this computer").count(), 0);
    const badge = (/** @type {string} */ label) => page.locator(".row", { hasText: label }).locator(".badge");
    assert.equal(await badge("Speech recognition").innerText(), "Your online service");
    assert.equal(await badge("Internet").innerText(), "Your service");
    await shows(page, "/home/user/.local/share/Nolvane");
    await shoot("privacy");
    await page.locator("table").scrollIntoViewIfNeeded();
    await shoot("privacy-receipts");

    await page.getByRole("button", { name: "Clear receipts" }).click();
    await shows(page, "Nothing has left this computer. If you connect an online service, every request is listed here with what was sent.");
    assert.equal(await countOf(page, "clear_receipts"), 1);

    await page.getByRole("button", { name: "Read the privacy policy" }).click();
    await page.getByRole("button", { name: "Terms of service" }).click();
    assert.deepEqual(await callsOf(page, "open_web", 2), [{ page: "privacy" }, { page: "terms" }]);
    await close();
  });

  it("tells a page no browser could open over what follows its buttons, moving none of it", async () => {
    const failure = "cannot open the browser: no application is set to open web pages on this desktop";
    for (const { viewport, size } of WINDOWS) {
      const where = `at ${viewport.width}×${viewport.height} in ${size} text`;
      const { page, close } = await open("/index.html", {
        viewport,
        bridge: { settings: READY, replies: { open_web: { error: failure } } },
      });
      await inTextSize(page, size);
      await goTo(page, "Privacy");
      const policy = page.getByRole("button", { name: "Read the privacy policy" });
      const rows = page.locator(".card.list .row");
      const controls = [policy, page.getByRole("button", { name: "Terms of service" }), rows.first(), rows.last()];
      await staysPut(controls, async () => {
        await policy.click();
        await page.getByRole("alert").getByText("No browser could open the page").waitFor();
      }, `once the failure is told ${where}`);
      await page.getByRole("alert").getByRole("button", { name: "Close" }).click();
      await page.getByRole("alert").waitFor({ state: "detached" });
      await close();
    }
  });

  it("tells data that could not be erased under its buttons, which stay put", async () => {
    const refusal = "storage problem: database is locked";
    const { page, close } = await open("/index.html", {
      bridge: { settings: READY, replies: { wipe_all_data: { error: refusal } } },
    });
    await goTo(page, "Privacy");
    const ask = page.getByRole("button", { name: "Erase my data" });
    await ask.scrollIntoViewIfNeeded();
    await staysPut([ask], async () => {
      await ask.click();
      await page.getByRole("button", { name: "Yes, erase everything" }).click();
      await shows(page, refusal);
    }, "once the failure is told");
    await close();
  });

  it("erases everything after asking, then shows the onboarding", async () => {
    const { page, close } = await open("/index.html", {
      bridge: {
        settings: READY,
        replies: {
          wipe_all_data: [{ error: "cannot remove the stored key: the keyring is locked" }],
          app_info: { error: "state not ready" },
        },
      },
    });
    await goTo(page, "Privacy");
    await page.getByText("Everything stays on this computer").waitFor();
    const badge = (/** @type {string} */ label) => page.locator(".row", { hasText: label }).locator(".badge");
    assert.equal(await badge("Speech recognition").getAttribute("class"), "badge ready");
    assert.equal(await badge("Internet").innerText(), "Models only");
    assert.equal(await page.getByRole("heading", { name: "Where your data lives" }).count(), 0);
    await shows(page, "Removes your settings, online service key, dictionary, snippets, history, notes, meetings and privacy receipts. Downloaded speech models stay.");

    // The confirmation never stands where the question was asked: a double click keeps the data.
    await confirmationStandsApart(page, "Erase my data", "Yes, erase everything", "wipe_all_data");
    await page.getByRole("button", { name: "Keep my data" }).click();
    await page.getByRole("button", { name: "Erase my data" }).click();
    await page.getByRole("button", { name: "Yes, erase everything" }).click();
    await page.getByRole("alert").getByText("cannot remove the stored key: the keyring is locked").waitFor();
    await page.getByRole("button", { name: "Erase my data" }).click();
    await page.getByRole("button", { name: "Yes, erase everything" }).click();
    await page.locator(".onboarding").waitFor();
    assert.equal(await countOf(page, "wipe_all_data"), 2);
    await close();
  });

  it("shows the version once known, and opens the product's web pages", async () => {
    const { page, fake, close, shoot } = await open("/index.html", { bridge: { settings: READY, hold: ["app_info"] } });
    await goTo(page, "About");
    await shows(page, "Version …");
    await fake((f) => f.release("app_info"));
    await shows(page, "Version 0.4.0");
    await shoot("about");
    for (const name of ["Website", "Privacy policy", "Terms of service", "Send feedback"]) {
      await page.locator(".page").getByRole("button", { name }).click();
    }
    assert.deepEqual(await callsOf(page, "open_web", 4), [
      { page: "home" },
      { page: "privacy" },
      { page: "terms" },
      { page: "feedback" },
    ]);
    await close();
  });
});
