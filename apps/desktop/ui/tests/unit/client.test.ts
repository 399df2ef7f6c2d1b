import { beforeEach, describe, expect, it, vi } from "vitest";
import { api, errorText, invokeWithRetry } from "../../src/runtime/client";
import { installFakeBridge } from "../support/fake-bridge.mjs";

describe("invokeWithRetry", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("waits out a backend that becomes ready 3 s later, then answers", async () => {
    const fake = installFakeBridge({ notManaged: 12, settings: { theme: "dark" } });
    let reply: unknown;
    void invokeWithRetry("get_settings").then((r) => (reply = r));

    await vi.advanceTimersByTimeAsync(2_999);
    expect(reply).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(reply).toMatchObject({ theme: "dark" });
    expect(fake.argsOf("get_settings")).toHaveLength(13);
  });

  it("gives up after 80 attempts with the last refusal", async () => {
    const fake = installFakeBridge({ notManaged: 1_000 });
    const outcome = invokeWithRetry("list_models").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(80 * 250);
    expect(await outcome).toMatch(/^state not managed for field `state` on command `list_models`/);
    expect(fake.calls).toHaveLength(80);
  });

  it.each([
    ["a backend refusal", "stop the meeting before summarising it"],
    ["the marker in other letter case", "state Not Managed for field `state`"],
    ["a value that is not a text", { code: 5 }],
  ])("rejects %s at once, unchanged", async (_, error) => {
    const fake = installFakeBridge({ replies: { summarize_meeting: { error } } });
    await expect(invokeWithRetry("summarize_meeting", { id: 1 })).rejects.toEqual(error);
    expect(fake.calls).toHaveLength(1);
  });
});

describe("errorText", () => {
  it.each([
    ["invalid setting: unknown key 'Hyper'", "invalid setting: unknown key 'Hyper'"],
    [new Error("network down"), "network down"],
    [42, "Something went wrong"],
    [{ message: "a record, not an error" }, "Something went wrong"],
    [null, "Something went wrong"],
  ])("%o → %s", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("api", () => {
  // Every method with arguments, and what the backend receives.
  const sent: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["saveSettings", () => api.saveSettings({ theme: "dark" } as never), "save_settings", { settings: { theme: "dark" } }],
    ["downloadModel", () => api.downloadModel("m"), "download_model_cmd", { modelId: "m" }],
    ["cancelDownload", () => api.cancelDownload("m"), "cancel_download", { modelId: "m" }],
    ["removeModel", () => api.removeModel("m"), "remove_model", { modelId: "m" }],
    ["upsertDictionary", () => api.upsertDictionary({ heard: "a", written: "b" }), "upsert_dictionary", { entry: { heard: "a", written: "b" } }],
    ["removeDictionary", () => api.removeDictionary("a"), "remove_dictionary", { heard: "a" }],
    ["upsertSnippet", () => api.upsertSnippet({ trigger: "t", body: "b" }), "upsert_snippet", { snippet: { trigger: "t", body: "b" } }],
    ["removeSnippet", () => api.removeSnippet("t"), "remove_snippet", { trigger: "t" }],
    ["getHistory", () => api.getHistory("x"), "get_history", { query: "x", limit: 200 }],
    ["getHistory with a limit", () => api.getHistory("x", 5), "get_history", { query: "x", limit: 5 }],
    ["deleteHistory", () => api.deleteHistory(3), "delete_history", { id: 3 }],
    ["openPermissionSettings", () => api.openPermissionSettings("accessibility"), "open_permission_settings", { pane: "accessibility" }],
    ["shortcutCapture", () => api.shortcutCapture(true), "shortcut_capture", { active: true }],
    ["revealPath", () => api.revealPath("/p"), "reveal_path", { path: "/p" }],
    ["openWeb", () => api.openWeb("feedback"), "open_web", { page: "feedback" }],
    ["webAddress", () => api.webAddress("feedback"), "web_address", { page: "feedback" }],
    ["setCloudKey", () => api.setCloudKey("k"), "set_cloud_key", { key: "k" }],
    ["listReceipts", () => api.listReceipts(), "list_receipts", { limit: 200 }],
    ["listNotes", () => api.listNotes("q"), "list_notes", { query: "q" }],
    ["createNote", () => api.createNote("t", "b"), "create_note", { title: "t", body: "b" }],
    ["updateNote", () => api.updateNote(1, "t", "b"), "update_note", { id: 1, title: "t", body: "b" }],
    ["deleteNote", () => api.deleteNote(1), "delete_note", { id: 1 }],
    ["noteVersions", () => api.noteVersions(1), "note_versions", { id: 1 }],
    ["restoreNoteVersion", () => api.restoreNoteVersion(9), "restore_note_version", { versionId: 9 }],
    ["meetingStart", () => api.meetingStart("Standup"), "meeting_start", { title: "Standup" }],
    ["getMeeting", () => api.getMeeting(2), "get_meeting", { id: 2 }],
    ["renameMeeting", () => api.renameMeeting(2, "T"), "rename_meeting", { id: 2, title: "T" }],
    ["meetingPromptStart", () => api.meetingPromptStart("Zoom"), "meeting_prompt_start", { app: "Zoom" }],
    ["recorderResize", () => api.recorderResize(false), "recorder_resize", { expanded: false }],
    ["renameSpeaker", () => api.renameSpeaker(2, "A", "B"), "rename_speaker", { id: 2, from: "A", to: "B" }],
    ["deleteMeeting", () => api.deleteMeeting(2), "delete_meeting", { id: 2 }],
    ["summarizeMeeting", () => api.summarizeMeeting(2), "summarize_meeting", { id: 2 }],
    ["meetingMarkdown", () => api.meetingMarkdown(2, "w"), "meeting_markdown_text", { id: 2, when: "w" }],
    ["exportMeeting", () => api.exportMeeting(2, "w"), "export_meeting", { id: 2, when: "w" }],
  ];

  it.each(sent)("%s sends its command with its arguments", async (_, call, command, args) => {
    const fake = installFakeBridge();
    await call();
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it("sends every other method's command with an empty argument object", async () => {
    const fake = installFakeBridge();
    const withArgs = new Set(sent.map(([name]) => name.split(" ")[0]));
    const plain = Object.entries(api).filter(([name]) => !withArgs.has(name));
    // An unknown command name would reject with "Command … not found".
    await Promise.all(plain.map(([, method]) => (method as () => Promise<unknown>)()));
    expect(plain).toHaveLength(20);
    expect(fake.calls.every((c) => Object.keys(c.args).length === 0)).toBe(true);
    expect(new Set(fake.calls.map((c) => c.command)).size).toBe(20);
  });
});
