// What the dictation worker last reported, fed only by "core-event".
import { createStore } from "zustand/vanilla";
import type { CoreEvent, DictationState, InsertOutcome } from "../../runtime/types";

export interface RunningMeeting {
  id: number;
  segments: number;
  elapsedMs: number;
}

/** The computer's audio of a running meeting that is not recorded, though it was asked for. */
export interface MissingAudio {
  reason: string;
  /** The meeting's time from which it is missing; 0 when it never started. */
  fromMs: number;
}

export interface ActivityState {
  session: DictationState;
  lastResult: string | null;
  dictations: number;
  meeting: RunningMeeting | null;
  /** While a meeting runs: the other people are not recorded, though they were asked for. */
  computerAudioMissing: MissingAudio | null;
  apply(event: CoreEvent): void;
}

function outcomeText(outcome: InsertOutcome, chars: number, latencyMs: number): string {
  switch (outcome.kind) {
    case "pasted":
    case "typed":
      return `Wrote ${chars} characters in ${(latencyMs / 1000).toFixed(1)} s`;
    case "clipboard_only":
      return "Copied to the clipboard";
    case "blocked":
      return outcome.detail;
  }
}

export function createActivityStore() {
  return createStore<ActivityState>()((set) => ({
    session: "idle",
    lastResult: null,
    dictations: 0,
    meeting: null,
    computerAudioMissing: null,

    apply(event) {
      switch (event.type) {
        case "state":
          set({ session: event.state });
          break;
        case "done":
          set((s) => ({
            lastResult: outcomeText(event.outcome, event.chars, event.latency_ms),
            dictations: s.dictations + 1,
          }));
          break;
        case "no_speech":
          set({ lastResult: "Didn't catch anything" });
          break;
        case "error":
          set({ lastResult: event.message });
          break;
        case "meeting_progress":
          set({
            meeting: { id: event.meeting_id, segments: event.segments, elapsedMs: event.elapsed_ms },
            computerAudioMissing:
              event.computer_audio_missing === undefined
                ? null
                : {
                    reason: event.computer_audio_missing,
                    fromMs: event.computer_audio_missing_from_ms ?? 0,
                  },
          });
          break;
        case "meeting_ended":
          set({ meeting: null, computerAudioMissing: null, lastResult: "Meeting saved" });
          break;
        default:
          // "level" and types this page does not know change nothing.
          break;
      }
    },
  }));
}

export const activityStore = createActivityStore();
