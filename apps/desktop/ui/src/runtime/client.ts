// The command client: one method per backend command, each waiting out the start-up moment when
// the backend cannot answer yet.
import { invoke } from "./bridge";
import type {
  AppInfo,
  CloudStatus,
  DataProblems,
  DictionaryEntry,
  HistoryRow,
  InputDevice,
  Language,
  Meeting,
  MeetingSummary,
  MeetingWithSegments,
  ModelRow,
  Note,
  NoteVersion,
  PermissionStatus,
  Receipt,
  Settings,
  Snippet,
} from "./types";

/** Marker of the backend's refusal while its state is not stored yet. */
const NOT_MANAGED = "not managed";
const RETRY_PAUSE_MS = 250;
const MAX_ATTEMPTS = 80;

const FALLBACK_ERROR = "Something went wrong";

/** The text to show for a failed call. Backend commands fail with a plain text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return FALLBACK_ERROR;
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Sends a command, retrying while the backend answers "not managed"; each call counts alone. */
export async function invokeWithRetry(
  command: string,
  args: Record<string, unknown> = {},
): Promise<unknown> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await invoke(command, args);
    } catch (error) {
      if (attempt >= MAX_ATTEMPTS || !errorText(error).includes(NOT_MANAGED)) throw error;
    }
    await pause(RETRY_PAUSE_MS);
  }
}

// Replies pass through unchanged; the types say what the backend sends.
function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeWithRetry(command, args) as Promise<T>;
}

export const api = {
  getSettings: () => call<Settings>("get_settings"),
  saveSettings: (settings: Settings) => call<Settings>("save_settings", { settings }),

  listModels: () => call<ModelRow[]>("list_models"),
  downloadModel: (modelId: string) => call<null>("download_model_cmd", { modelId }),
  cancelDownload: (modelId: string) => call<null>("cancel_download", { modelId }),
  removeModel: (modelId: string) => call<null>("remove_model", { modelId }),
  listLanguages: () => call<Language[]>("list_languages"),
  listInputDevices: () => call<InputDevice[]>("list_input_devices"),

  getDictionary: () => call<DictionaryEntry[]>("get_dictionary"),
  upsertDictionary: (entry: DictionaryEntry) =>
    call<DictionaryEntry[]>("upsert_dictionary", { entry }),
  removeDictionary: (heard: string) => call<DictionaryEntry[]>("remove_dictionary", { heard }),
  getSnippets: () => call<Snippet[]>("get_snippets"),
  upsertSnippet: (snippet: Snippet) => call<Snippet[]>("upsert_snippet", { snippet }),
  removeSnippet: (trigger: string) => call<Snippet[]>("remove_snippet", { trigger }),
  getHistory: (query: string | null, limit = 200) =>
    call<HistoryRow[]>("get_history", { query, limit }),
  deleteHistory: (id: number) => call<null>("delete_history", { id }),
  clearHistory: () => call<null>("clear_history"),

  listNotes: (query: string | null) => call<Note[]>("list_notes", { query }),
  createNote: (title: string | null, body: string | null) =>
    call<Note>("create_note", { title, body }),
  updateNote: (id: number, title: string, body: string) =>
    call<Note>("update_note", { id, title, body }),
  deleteNote: (id: number) => call<null>("delete_note", { id }),
  noteVersions: (id: number) => call<NoteVersion[]>("note_versions", { id }),
  restoreNoteVersion: (versionId: number) => call<Note>("restore_note_version", { versionId }),

  appInfo: () => call<AppInfo>("app_info"),
  dataProblems: () => call<DataProblems>("data_problems"),
  wipeAllData: () => call<Settings>("wipe_all_data"),
  permissionStatus: () => call<PermissionStatus>("permission_status"),
  openPermissionSettings: (pane: string) => call<null>("open_permission_settings", { pane }),
  retryHotkey: () => call<PermissionStatus>("retry_hotkey"),
  shortcutProblems: () => call<string[]>("shortcut_problems"),
  shortcutCapture: (active: boolean) => call<null>("shortcut_capture", { active }),
  revealPath: (path: string) => call<null>("reveal_path", { path }),
  openWeb: (page: string) => call<null>("open_web", { page }),
  webAddress: (page: string) => call<string>("web_address", { page }),

  meetingStart: (title: string) => call<number>("meeting_start", { title }),
  meetingStop: () => call<null>("meeting_stop"),
  listMeetings: () => call<Meeting[]>("list_meetings"),
  getMeeting: (id: number) => call<MeetingWithSegments>("get_meeting", { id }),
  renameMeeting: (id: number, title: string) => call<null>("rename_meeting", { id, title }),
  renameSpeaker: (id: number, from: string, to: string) =>
    call<null>("rename_speaker", { id, from, to }),
  deleteMeeting: (id: number) => call<null>("delete_meeting", { id }),
  summarizeMeeting: (id: number) => call<MeetingSummary>("summarize_meeting", { id }),
  meetingMarkdown: (id: number, when: string) =>
    call<string>("meeting_markdown_text", { id, when }),
  exportMeeting: (id: number, when: string) => call<string>("export_meeting", { id, when }),
  meetingPromptStart: (app: string) => call<null>("meeting_prompt_start", { app }),
  meetingPromptDismiss: () => call<null>("meeting_prompt_dismiss"),
  recorderResize: (expanded: boolean) => call<null>("recorder_resize", { expanded }),

  cloudStatus: () => call<CloudStatus>("cloud_status"),
  setCloudKey: (key: string) => call<CloudStatus>("set_cloud_key", { key }),
  clearCloudKey: () => call<CloudStatus>("clear_cloud_key"),
  testCloudConnection: () => call<null>("test_cloud_connection"),
  listReceipts: () => call<Receipt[]>("list_receipts", { limit: 200 }),
  clearReceipts: () => call<null>("clear_receipts"),
};
