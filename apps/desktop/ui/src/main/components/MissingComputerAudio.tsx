// Says that the other people are missing from a meeting: the computer's audio was asked for
// beside the microphone and was not recorded, from the start or from the moment it stopped.
import { formatDuration } from "../../runtime/format";
import { Details, Notice } from "../blocks";
import type { MissingAudio } from "../stores/activity";

const WHAT_TO_DO =
  "choose speakers or headphones as the sound output in the system's sound settings, then stop this meeting and start a new one.";

/** While the meeting records, with what to do and the system's reason. */
export function MissingComputerAudio({ missing }: { missing: MissingAudio }) {
  return (
    <Notice>
      <div className="stack">
        <p>
          <strong>Only your microphone is being recorded, not the other people.</strong>{" "}
          {missing.fromMs === 0 ? (
            <>
              This computer has no sound output that can be recorded, so what you hear in the call
              is missing from the transcript. To record the other people too, {WHAT_TO_DO}
            </>
          ) : (
            <>
              The computer&apos;s audio stopped at {formatDuration(missing.fromMs)} (its sound
              output went away), so what you hear in the call is missing from the transcript from
              then on. To record the other people again, {WHAT_TO_DO}
            </>
          )}
        </p>
        <Details>{missing.reason}</Details>
      </div>
    </Notice>
  );
}

/** Once the meeting is saved: the part of its transcript that lacks the other people. */
export function OtherPeopleMissing({ fromMs }: { fromMs: number }) {
  return (
    <Notice>
      {fromMs === 0 ? (
        <p>
          <strong>The other people are missing from this transcript.</strong> Only your microphone
          was recorded: the computer&apos;s audio could not be recorded.
        </p>
      ) : (
        <p>
          <strong>
            The other people are missing from this transcript from {formatDuration(fromMs)} on.
          </strong>{" "}
          The computer&apos;s audio stopped then, and only your microphone was recorded after it.
        </p>
      )}
    </Notice>
  );
}
