// Says, while a meeting records, that the other people are not being recorded: the computer's
// audio was asked for beside the microphone and could not be recorded.
import { Notice } from "../blocks";

export function MissingComputerAudio({ reason }: { reason: string }) {
  return (
    <Notice>
      <p>
        <strong>Only your microphone is being recorded, not the other people.</strong> This computer
        has no sound output that can be recorded, so what you hear in the call is missing from the
        transcript. To record the other people too, choose speakers or headphones as the sound
        output in the system&apos;s sound settings, then stop this meeting and start a new one.
      </p>
      <p className="small muted">Details: {reason}</p>
    </Notice>
  );
}
