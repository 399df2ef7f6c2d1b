import { describe, expect, it, vi } from "vitest";
import type { CoreEvent, ModelRow, Settings } from "../../src/runtime/types";
import { createActivityStore, type ActivityState } from "../../src/main/stores/activity";
import { createModelsStore } from "../../src/main/stores/models";
import { navStore } from "../../src/main/stores/nav";
import { createSettingsStore, settingsStore } from "../../src/main/stores/settings";
import { createUiStore } from "../../src/main/stores/ui";
import { modelsStore } from "../../src/main/stores/models";
import { activityStore } from "../../src/main/stores/activity";
import { useBackendEvents } from "../../src/main/wiring";
import { installFakeBridge } from "../support/fake-bridge.mjs";
import { draw, settle } from "./render";

async function loadedSettingsStore() {
  const store = createSettingsStore();
  await store.getState().load();
  return store;
}

describe("settingsStore", () => {
  it("loads the record, or keeps the failure text for the splash", async () => {
    installFakeBridge({ replies: { get_settings: [{ error: "storage problem: disk I/O error" }, { value: { theme: "dark" } }] } });
    const store = createSettingsStore();
    await store.getState().load();
    expect(store.getState()).toMatchObject({ settings: null, error: "storage problem: disk I/O error" });
    await store.getState().load();
    expect(store.getState()).toMatchObject({ settings: { theme: "dark" }, error: null });
  });

  it("shows a change before the backend answers, then takes the record as stored", async () => {
    const fake = installFakeBridge({ hold: ["save_settings"] });
    const store = await loadedSettingsStore();
    const saving = store.getState().update({ max_recording_secs: 99_999 });
    expect(store.getState().settings?.max_recording_secs).toBe(99_999);

    const sent = fake.argsOf("save_settings")[0].settings as Settings;
    expect(sent).toEqual({ ...fake.settings(), max_recording_secs: 99_999 });
    // The backend clamps the value; its reply is what stays.
    fake.setReply("save_settings", { value: { ...sent, max_recording_secs: 3_600 } });
    fake.release("save_settings");
    await saving;
    expect(store.getState().settings?.max_recording_secs).toBe(3_600);
  });

  it("restores exactly the previous record and keeps the backend's text when a save is refused", async () => {
    const message = "The Meeting shortcut needs two modifier keys (for example Ctrl+Alt) plus one key, or one modifier plus a function key.";
    const fake = installFakeBridge({ replies: { save_settings: { error: message } } });
    const store = await loadedSettingsStore();
    const before = store.getState().settings;
    await store.getState().update({ shortcuts: { meeting: "M", note: "", snippet: "" }, theme: "dark" });
    expect(store.getState().settings).toBe(before);
    expect(store.getState().error).toBe(message);
    expect(fake.argsOf("save_settings")).toHaveLength(1);

    // The next change clears it before its own save answers.
    fake.setReply("save_settings", { value: { ...before, theme: "light" } });
    const next = store.getState().update({ theme: "light" });
    expect(store.getState().error).toBeNull();
    await next;
  });

  it("puts a cleanup patch over the current cleanup switches", async () => {
    const fake = installFakeBridge();
    const store = await loadedSettingsStore();
    await store.getState().updateCleanup({ trailing_space: true });
    expect((fake.argsOf("save_settings")[0].settings as Settings).cleanup).toEqual({
      remove_fillers: true,
      auto_capitalize: true,
      spoken_punctuation: true,
      trailing_space: true,
    });
  });

  it("saves nothing before the settings have loaded", async () => {
    const fake = installFakeBridge();
    const store = createSettingsStore();
    await store.getState().update({ theme: "dark" });
    await store.getState().updateCleanup({ trailing_space: true });
    expect(fake.argsOf("save_settings")).toHaveLength(0);
    expect(store.getState().settings).toBeNull();
  });

  it("merges a quick second change into the first and lets the last reply win", async () => {
    const fake = installFakeBridge({ hold: ["save_settings"] });
    const store = await loadedSettingsStore();
    const first = store.getState().update({ theme: "dark" });
    const second = store.getState().update({ show_overlay: false });
    expect(fake.argsOf("save_settings")[1].settings).toMatchObject({ theme: "dark", show_overlay: false });

    fake.release("save_settings", 1);
    await second;
    fake.setReply("save_settings", { value: { ...fake.settings(), theme: "dark", show_overlay: true } });
    fake.release("save_settings");
    await first;
    expect(store.getState().settings).toMatchObject({ theme: "dark", show_overlay: true });
  });
});

describe("modelsStore", () => {
  const row = (id: string, status: ModelRow["status"]) => ({ id, status }) as ModelRow;

  it("starts a download with a clean slate and reads the list again", async () => {
    const fake = installFakeBridge({ models: [row("m", "missing")] });
    const store = createModelsStore();
    const kept = { text: "kept", unreachable: true };
    store.setState({ errors: { m: { text: "old failure", unreachable: false }, other: kept } });
    await store.getState().download("m");
    expect(fake.argsOf("download_model_cmd")).toEqual([{ modelId: "m" }]);
    expect(store.getState().errors).toEqual({ other: kept });
    expect(store.getState().models).toEqual([{ ...row("m", "missing"), downloading: true }]);
  });

  it("keeps a refused download or removal on the model", async () => {
    const fake = installFakeBridge({
      replies: {
        download_model_cmd: { error: "model m is already downloading" },
        remove_model: { error: "cancel the download first" },
      },
    });
    const store = createModelsStore();
    await store.getState().download("m");
    await store.getState().remove("n");
    expect(store.getState().errors).toEqual({
      m: { text: "model m is already downloading", unreachable: false },
      n: { text: "cancel the download first", unreachable: false },
    });
    // A removal reads the list again either way; a refused download does not.
    expect(fake.calls.map((c) => c.command)).toEqual(["download_model_cmd", "remove_model", "list_models"]);
  });

  it("tracks progress and the end of a download", async () => {
    const fake = installFakeBridge({ models: [row("m", "ready")] });
    const store = createModelsStore();
    store.getState().onProgress({ model_id: "m", bytes_done: 5, bytes_total: 10 });
    store.getState().onProgress({ model_id: "n", bytes_done: 1, bytes_total: 10 });
    store.getState().onFinished({ model_id: "n", error: "download failed: connection reset" });
    store.getState().onFinished({ model_id: "o", error: "download failed: Could not resolve host: x", unreachable: true });
    expect(store.getState().progress).toEqual({ m: { model_id: "m", bytes_done: 5, bytes_total: 10 } });
    expect(store.getState().errors).toEqual({
      n: { text: "download failed: connection reset", unreachable: false },
      o: { text: "download failed: Could not resolve host: x", unreachable: true },
    });

    store.getState().onFinished({ model_id: "n", error: null });
    await settle();
    expect(Object.keys(store.getState().errors)).toEqual(["o"]);
    expect(store.getState().models).toEqual([row("m", "ready")]);
    expect(fake.argsOf("list_models")).toHaveLength(3);
  });

  it("keeps the list when it cannot be read again", async () => {
    installFakeBridge({ replies: { list_models: [{ value: [row("m", "ready")] }, { error: "storage problem: x" }] } });
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const store = createModelsStore();
    await store.getState().refresh();
    await store.getState().refresh();
    expect(store.getState().models).toEqual([row("m", "ready")]);
    expect(console).toHaveBeenCalledOnce();
  });
});

describe("activityStore", () => {
  const done = (outcome: unknown, chars = 12, latency_ms = 1_500) =>
    ({ type: "done", chars, outcome, latency_ms }) as CoreEvent;

  it.each<[string, CoreEvent[], Partial<ActivityState>]>([
    ["a state", [{ type: "state", state: "recording" }], { session: "recording" }],
    ["a typed dictation", [done({ kind: "typed" })], { lastResult: "Wrote 12 characters in 1.5 s", dictations: 1 }],
    ["whole seconds with their decimal", [done({ kind: "pasted" }, 3, 2_000)], { lastResult: "Wrote 3 characters in 2.0 s" }],
    ["a latency rounded to one decimal", [done({ kind: "pasted" }, 3, 1_234)], { lastResult: "Wrote 3 characters in 1.2 s" }],
    ["text left on the clipboard", [done({ kind: "clipboard_only" })], { lastResult: "Copied to the clipboard", dictations: 1 }],
    ["a blocked dictation", [done({ kind: "blocked", detail: "a password field has the focus" })], { lastResult: "a password field has the focus", dictations: 1 }],
    ["no speech", [{ type: "no_speech" }], { lastResult: "Didn't catch anything", dictations: 0 }],
    ["an error", [{ type: "error", message: "microphone problem: no device" }], { lastResult: "microphone problem: no device" }],
    ["meeting progress", [{ type: "meeting_progress", meeting_id: 7, segments: 12, elapsed_ms: 750 }], { meeting: { id: 7, segments: 12, elapsedMs: 750 }, computerAudioMissing: null }],
    ["meeting progress without the other people", [{ type: "meeting_progress", meeting_id: 7, segments: 0, elapsed_ms: 1000, computer_audio_missing: "computer audio not found: no default output device", computer_audio_missing_from_ms: 0 }], { meeting: { id: 7, segments: 0, elapsedMs: 1000 }, computerAudioMissing: { reason: "computer audio not found: no default output device", fromMs: 0 } }],
    ["meeting progress once the other people stopped", [{ type: "meeting_progress", meeting_id: 7, segments: 4, elapsed_ms: 726000, computer_audio_missing: "the computer's audio stopped: Entity killed", computer_audio_missing_from_ms: 724250 }], { computerAudioMissing: { reason: "the computer's audio stopped: Entity killed", fromMs: 724250 } }],
    ["a meeting's end without progress", [{ type: "meeting_ended", meeting_id: 7, segments: 0, duration_ms: 5 }], { meeting: null, lastResult: "Meeting saved" }],
    ["a meeting's end", [{ type: "meeting_progress", meeting_id: 7, segments: 1, elapsed_ms: 9, computer_audio_missing: "no default output device" }, { type: "meeting_ended", meeting_id: 7, segments: 1, duration_ms: 9 }], { meeting: null, computerAudioMissing: null }],
    ["two dictations", [done({ kind: "typed" }), done({ kind: "pasted" })], { dictations: 2 }],
  ])("applies %s", (_, events, expected) => {
    const store = createActivityStore();
    for (const event of events) store.getState().apply(event);
    expect(store.getState()).toMatchObject(expected);
  });

  it("ignores levels and unknown types", () => {
    const store = createActivityStore();
    const before = store.getState();
    store.getState().apply({ type: "level", level: 0.5 });
    store.getState().apply({ type: "something_new" } as unknown as CoreEvent);
    expect(store.getState()).toBe(before);
  });
});

describe("uiStore", () => {
  it.each<[string | null, string | null, boolean, string]>([
    [null, null, true, "compact"],
    ["open", "standard", true, "standard"],
    ["closed", "large", false, "large"],
    ["Closed", "Large", true, "compact"],
    ["", "huge", true, "compact"],
  ])("reads nv.sidebar %o and nv.textsize %o", (sidebar, size, open, textSize) => {
    if (sidebar !== null) localStorage.setItem("nv.sidebar", sidebar);
    if (size !== null) localStorage.setItem("nv.textsize", size);
    expect(createUiStore().getState()).toMatchObject({ sidebarOpen: open, textSize });
  });

  it("writes every change to local storage", () => {
    const store = createUiStore();
    store.getState().toggleSidebar();
    store.getState().setTextSize("large");
    expect([localStorage.getItem("nv.sidebar"), localStorage.getItem("nv.textsize")]).toEqual(["closed", "large"]);
    store.getState().toggleSidebar();
    expect(localStorage.getItem("nv.sidebar")).toBe("open");
  });

  it("keeps working on defaults when the storage refuses", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const store = createUiStore();
    expect(store.getState()).toMatchObject({ sidebarOpen: true, textSize: "compact" });
    store.getState().toggleSidebar();
    store.getState().setTextSize("standard");
    expect(store.getState()).toMatchObject({ sidebarOpen: false, textSize: "standard" });
  });
});

describe("the window's event subscriptions", () => {
  function Wiring() {
    useBackendEvents();
    return null;
  }

  it("feed every store", async () => {
    const fake = installFakeBridge({ models: [{ id: "m" }] });
    const drawn = draw(<Wiring />);
    await settle();

    fake.emit("settings-changed", { ...fake.settings(), theme: "dark" });
    expect(settingsStore.getState().settings?.theme).toBe("dark");

    fake.emit("open-page", { page: "notes", intent: "new-note" });
    expect(navStore.getState()).toMatchObject({ page: "notes", intent: "new-note" });
    fake.emit("open-page", { page: "nowhere", intent: "x" });
    expect(navStore.getState()).toMatchObject({ page: "notes", intent: "new-note" });

    fake.emit("core-event", { type: "state", state: "transcribing" });
    expect(activityStore.getState().session).toBe("transcribing");

    fake.emit("model-progress", { model_id: "m", bytes_done: 1, bytes_total: 2 });
    expect(modelsStore.getState().progress.m).toEqual({ model_id: "m", bytes_done: 1, bytes_total: 2 });
    fake.emit("model-finished", { model_id: "m", error: null });
    await settle();
    expect(modelsStore.getState().progress).toEqual({});
    expect(modelsStore.getState().models).toEqual([{ id: "m" }]);
    drawn.unmount();
  });
});
