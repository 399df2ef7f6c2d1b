// What the status pill shows, worked out from the dictation worker's events. The phrase lists and
// their order are shared with the native pill, so both say the same thing at the same moment.
import type { CoreEvent, DictationState } from "../runtime/types";
import type { Pose } from "./Rabbit";

export const PHRASES = {
  listening: ["Listening", "I'm all ears", "Go ahead", "Speak softly"],
  working: ["Writing it out", "Tidying up", "Polishing", "One moment"],
  done: ["Done", "All yours", "There you go", "Written"],
  nothing: ["Didn't catch that", "Say that again?", "Too quiet to hear"],
  copied: ["Copied. Paste it anywhere", "On your clipboard"],
} as const;

/** Weights of the level meter's seven bars, left to right. */
export const BAR_WEIGHTS = [0.45, 0.75, 1, 0.8, 0.55, 0.85, 0.4] as const;

const MAX_CHARS = 48;

/** The phrase of a list for the given dictation of the run (counted from 1). */
export function phrase(list: readonly string[], count: number): string {
  return list[Math.max(count - 1, 0) % list.length];
}

/** A message fit for the pill: capitalised, and cut with an ellipsis past 48 characters. */
export function shorten(text: string): string {
  const chars = Array.from(text);
  if (chars.length > 0) chars[0] = chars[0].toUpperCase();
  return chars.length > MAX_CHARS ? `${chars.slice(0, MAX_CHARS - 1).join("")}…` : chars.join("");
}

export interface PillNote {
  pose: Pose;
  text: string;
}

export interface PillState {
  worker: DictationState;
  /** 0 to 1. */
  level: number;
  /** The last result, kept until the next recording starts. */
  note: PillNote | null;
  /** Recordings started since the page loaded. */
  count: number;
}

export const INITIAL_PILL: PillState = { worker: "idle", level: 0, note: null, count: 0 };

function clampLevel(level: number | null): number {
  return typeof level === "number" && Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
}

export function reducePill(state: PillState, event: CoreEvent): PillState {
  switch (event.type) {
    case "state":
      return event.state === "recording"
        ? { worker: event.state, level: 0, note: null, count: state.count + 1 }
        : { ...state, worker: event.state, level: 0 };
    case "level":
      return { ...state, level: clampLevel(event.level) };
    case "done": {
      const outcome = event.outcome;
      const note: PillNote =
        outcome.kind === "clipboard_only"
          ? { pose: "copied", text: phrase(PHRASES.copied, state.count) }
          : outcome.kind === "blocked"
            ? { pose: "oops", text: shorten(outcome.detail) }
            : { pose: "done", text: phrase(PHRASES.done, state.count) };
      return { ...state, note };
    }
    case "no_speech":
      return { ...state, note: { pose: "oops", text: phrase(PHRASES.nothing, state.count) } };
    case "error":
      return { ...state, note: { pose: "oops", text: shorten(event.message) } };
    default:
      // Meeting progress and its end leave the pill as it is.
      return state;
  }
}

export interface PillView {
  text: string;
  pose: Pose;
  meter: boolean;
  dots: boolean;
  level: number;
}

/** What to draw, or null for an empty, see-through page. */
export function pillView(state: PillState): PillView | null {
  switch (state.worker) {
    case "recording":
      return {
        text: phrase(PHRASES.listening, state.count),
        pose: "listening",
        meter: true,
        dots: false,
        level: state.level,
      };
    case "transcribing":
    case "inserting":
      return {
        text: phrase(PHRASES.working, state.count),
        pose: "working",
        meter: false,
        dots: true,
        level: state.level,
      };
    case "meeting":
      return null;
    case "idle":
      return state.note && { ...state.note, meter: false, dots: false, level: state.level };
  }
}

/** Height in pixels of one bar of the meter. */
export function barHeight(level: number, weight: number): number {
  return 5 + Math.round(level * weight * 18);
}
