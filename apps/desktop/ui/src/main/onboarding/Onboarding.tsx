import { Button, Logo } from "../blocks";
import { settingsStore } from "../stores/settings";

/** Shown until the onboarding is finished; finishing shows the settings shell at once. */
export function Onboarding() {
  return (
    <div className="onboarding-shell">
      <div className="onboarding">
        <Logo width={240} />
        <h1>Speak softly. Write beautifully.</h1>
        <p className="muted">
          Hold a shortcut, say what you mean, let go. Nolvane writes clean text wherever your
          cursor is.
        </p>
        <div className="inline">
          <Button onClick={() => void settingsStore.getState().update({ onboarding_done: true })}>
            Finish
          </Button>
        </div>
      </div>
    </div>
  );
}
