// The JSON records that the backend sends to the pages and takes from them.

export type Theme = "system" | "light" | "dark";

export interface CleanupOptions {
  remove_fillers: boolean;
  auto_capitalize: boolean;
  spoken_punctuation: boolean;
  trailing_space: boolean;
}

export interface CloudSettings {
  base_url: string;
  asr_model: string;
  llm_model: string;
  send_dictionary_hints: boolean;
  summaries: boolean;
}

export interface Shortcuts {
  meeting: string;
  note: string;
  snippet: string;
}

export interface Settings {
  hotkey: string;
  hotkey_mode: "hold" | "toggle";
  input_device: string | null;
  meeting_device: string | null;
  meeting_computer_audio: boolean;
  meeting_detect: boolean;
  meeting_auto_start: boolean;
  language: string | null;
  model_id: string;
  writing_model_id: string;
  cleanup: CleanupOptions;
  history_enabled: boolean;
  model_idle_unload_secs: number;
  min_recording_ms: number;
  max_recording_secs: number;
  theme: Theme;
  start_with_windows: boolean;
  show_overlay: boolean;
  onboarding_done: boolean;
  live_transcribe: boolean;
  boost_quiet_speech: boolean;
  processing: "local" | "hybrid";
  cloud: CloudSettings;
  shortcuts: Shortcuts;
}

export interface ModelRow {
  id: string;
  name: string;
  kind: "speech" | "writing" | "speaker";
  multilingual: boolean;
  languages: string[];
  size_mb: number;
  speed: string;
  quality: string;
  license: string;
  note: string;
  status: "missing" | "incomplete" | "ready";
  downloading: boolean;
}

export interface ModelProgress {
  model_id: string;
  bytes_done: number;
  bytes_total: number;
  /** Only while a failed attempt is to be made again. */
  retry?: {
    /** The attempt that comes next, from 2. */
    attempt: number;
    attempts: number;
    /** The failed attempt reached no server: most likely there is no connection. */
    unreachable: boolean;
  };
}

export interface ModelFinished {
  model_id: string;
  error: string | null;
  /** Only when the download failed without reaching any server. */
  unreachable?: true;
}

export interface OpenPage {
  page: string;
  intent: string | null;
}

export type DictationState = "idle" | "recording" | "transcribing" | "inserting" | "meeting";

export type InsertOutcome =
  | { kind: "pasted" }
  | { kind: "typed" }
  | { kind: "clipboard_only" }
  | { kind: "blocked"; detail: string };

export type CoreEvent =
  | { type: "state"; state: DictationState }
  | { type: "level"; level: number | null }
  | { type: "done"; chars: number; outcome: InsertOutcome; latency_ms: number }
  | {
      type: "meeting_progress";
      meeting_id: number;
      segments: number;
      elapsed_ms: number;
      /** Why the computer's audio, asked for beside the microphone, is not recorded; only then. */
      computer_audio_missing?: string;
      /** With it: the meeting's time from which it is missing; 0 when it never started. */
      computer_audio_missing_from_ms?: number;
    }
  | { type: "meeting_ended"; meeting_id: number; segments: number; duration_ms: number }
  | { type: "no_speech" }
  | { type: "error"; message: string };

export interface InputDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface Meeting {
  id: number;
  /** May be empty. */
  title: string;
  started_at: number;
  duration_ms: number;
  status: "recording" | "done";
  /** One point per line. */
  summary: string | null;
  action_items: string[];
  /** The number of phrases. */
  segments: number;
  /**
   * Only when the computer's audio was asked for and not recorded: the meeting's time from which
   * the other people are missing, 0 when they were never recorded.
   */
  computer_audio_missing_from_ms?: number;
}

export interface MeetingSegment {
  start_ms: number;
  speaker: string | null;
  text: string;
}

export interface MeetingWithSegments {
  meeting: Meeting;
  segments: MeetingSegment[];
}

export interface MeetingSummary {
  detail: MeetingWithSegments;
  source: "device" | "online" | "quick";
  note: string | null;
}

export interface Note {
  id: number;
  title: string;
  body: string;
  created_at: number;
  updated_at: number;
}

export interface NoteVersion {
  id: number;
  note_id: number;
  body: string;
  created_at: number;
}

export interface HistoryRow {
  id: number;
  created_at: number;
  text: string;
  speech_ms: number;
  model_id: string;
}

/** What one request to the online service carried, never the data itself. */
export interface Receipt {
  id: number;
  created_at: number;
  kind: "speech" | "text";
  destination: string;
  bytes: number;
  details: string[];
  ok: boolean;
}

export interface AppInfo {
  version: string;
  data_dir: string;
  models_dir: string;
}

/** Damage to the stored data that the backend found as it started. */
export interface DataProblems {
  /** The stored settings could not be read, so the defaults are in force. */
  settings_reset: {
    error: string;
    /** Where the stored text was kept, unless it could not be. */
    copy: string | null;
    copy_error: string | null;
  } | null;
  /** The database check found damage. */
  database_damage: { file: string; problems: string } | null;
}

export interface DictionaryEntry {
  heard: string;
  written: string;
}

export interface Snippet {
  trigger: string;
  body: string;
}

/** A microphone, as `list_input_devices` lists it. */
export interface InputDevice {
  id: string;
  name: string;
  is_default: boolean;
}

/** A dictation language, as `list_languages` lists it. */
export interface Language {
  code: string;
  name: string;
  native: string;
}

/** Reply of `permission_status` and `retry_hotkey`. */
export interface PermissionStatus {
  platform: string;
  accessibility: boolean;
  input_monitoring: boolean;
  hotkey_ready: boolean;
  hotkey_error: string | null;
}

/** Reply of `cloud_status`, `set_cloud_key` and `clear_cloud_key`. */
export interface CloudStatus {
  has_key: boolean;
  destination: string;
  receipts: number;
}
