// The first run: a welcome, the microphone, the speech model and a first try of the shortcut.
// Nothing is checked between the steps, so a user may finish without any permission or model.
import { useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { Button, Card, cls, KeyCaps, Logo, Notice, Row } from "../blocks";
import { MicrophoneHint, MicrophoneSelect, useInputDevices } from "../components/Microphone";
import { ModelCard } from "../components/ModelCard";
import { PermissionNotice } from "../components/PermissionNotice";
import { modelsStore } from "../stores/models";
import { settingsStore } from "../stores/settings";

const STEPS = 4;

function StepBar({ step }: { step: number }) {
  const label = `Step ${step + 1} of ${STEPS}`;
  return (
    <div
      className="steps"
      role="progressbar"
      aria-label={label}
      aria-valuemin={1}
      aria-valuemax={STEPS}
      aria-valuenow={step + 1}
    >
      {Array.from({ length: STEPS }, (_, i) => (
        <span key={i} className={cls(i <= step && "done")} />
      ))}
    </div>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="inline onboarding-actions">{children}</div>;
}

export function Onboarding() {
  const [step, setStep] = useState(0);
  const [practice, setPractice] = useState("");
  const devices = useInputDevices();
  const modelId = useStore(settingsStore, (s) => s.settings?.model_id);
  const hotkey = useStore(settingsStore, (s) => s.settings?.hotkey ?? "");
  const model = useStore(modelsStore, (s) => s.models.find((m) => m.id === modelId));
  const modelReady = model?.status === "ready";

  // The model step reads the list again: a model put into the models folder by hand counts.
  useEffect(() => {
    if (step === 2) void modelsStore.getState().refresh();
  }, [step]);

  const back = (
    <Button variant="ghost" onClick={() => setStep(step - 1)}>
      Back
    </Button>
  );

  let content;
  switch (step) {
    case 0:
      content = (
        <>
          <Logo width={240} />
          <h1>Speak softly. Write beautifully.</h1>
          <p className="muted">
            Hold a shortcut, say what you mean, let go. Nolvane writes clean text wherever your
            cursor is.
          </p>
          <Actions>
            <Button onClick={() => setStep(1)}>Get started</Button>
          </Actions>
        </>
      );
      break;
    case 1:
      content = (
        <>
          <h1>Your microphone</h1>
          <p className="muted">Pick the microphone you want to dictate with.</p>
          <Card list>
            <Row label="Microphone">
              <MicrophoneSelect devices={devices} />
            </Row>
          </Card>
          <MicrophoneHint />
          <Actions>
            {back}
            <Button onClick={() => setStep(2)}>Continue</Button>
          </Actions>
        </>
      );
      break;
    case 2:
      content = (
        <>
          <h1>Download a speech model</h1>
          <p className="muted">
            This is the voice recognition. It is a one-time download; after that Nolvane works
            offline.
          </p>
          {model && <ModelCard model={model} />}
          <Actions>
            {back}
            {modelReady ? (
              <Button onClick={() => setStep(3)}>Continue</Button>
            ) : (
              <Button variant="secondary" onClick={() => setStep(3)}>
                Skip for now
              </Button>
            )}
          </Actions>
        </>
      );
      break;
    default:
      content = (
        <>
          <h1>Try it</h1>
          <p className="muted">
            Click in the box below, hold <KeyCaps chord={hotkey} /> and speak, then let go.
          </p>
          <textarea
            className="field"
            rows={5}
            aria-label="Practice area"
            placeholder="Your words will appear here"
            value={practice}
            onChange={(e) => setPractice(e.target.value)}
          />
          {!modelReady && (
            <Notice>
              No speech model is installed yet. You can download one later in Speech models.
            </Notice>
          )}
          <Actions>
            {back}
            <Button
              onClick={() => void settingsStore.getState().update({ onboarding_done: true })}
            >
              Finish
            </Button>
          </Actions>
        </>
      );
  }

  return (
    <div className="onboarding-shell" tabIndex={-1} data-nv-content="">
      <div className="onboarding">
        <StepBar step={step} />
        <PermissionNotice />
        {content}
      </div>
    </div>
  );
}
