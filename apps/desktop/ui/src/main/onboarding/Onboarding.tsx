// The first run: a welcome, the microphone, the speech model and a first try of the shortcut.
// Nothing is checked between the steps, so a user may finish without any permission or model.
import { useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { Button, Card, cls, KeyCaps, Logo, Notice, Row } from "../blocks";
import {
  DevicesProblem,
  MicrophoneHint,
  MicrophoneSelect,
  useInputDevices,
} from "../components/Microphone";
import { ModelCard, shownModel } from "../components/ModelCard";
import { PermissionNotice } from "../components/PermissionNotice";
import { modelsStore } from "../stores/models";
import { useLinux } from "../stores/platform";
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

const listFormat = new Intl.ListFormat("en-GB", { type: "conjunction" });

/** What the model step says of installed speech models that are not in use. */
function installedText(names: string[]): string {
  const listed = listFormat.format(names);
  return names.length === 1
    ? `${listed} is already on this computer. Choose “Use this model” to dictate with it; nothing needs downloading.`
    : `${listed} are already on this computer. Choose “Use this model” on one of them to dictate with it; nothing needs downloading.`;
}

/** Why dictation cannot work yet when the guide ends, and where that is put right. */
function NoModelNotice({ installed }: { installed: string[] }) {
  const listed = listFormat.format(installed);
  return (
    <Notice>
      {installed.length === 0
        ? "No speech model is installed yet. You can download one later in Models."
        : installed.length === 1
          ? `${listed} is installed but not in use yet. You can choose it later in Models.`
          : `${listed} are installed, but none is in use yet. You can choose one later in Models.`}
    </Notice>
  );
}

export function Onboarding() {
  const [step, setStep] = useState(0);
  const [practice, setPractice] = useState("");
  const { devices, problem: devicesProblem } = useInputDevices();
  const modelId = useStore(settingsStore, (s) => s.settings?.model_id);
  const hotkey = useStore(settingsStore, (s) => s.settings?.hotkey ?? "");
  const models = useStore(modelsStore, (s) => s.models);
  const linux = useLinux();
  const model = models.find((m) => m.id === modelId);
  const modelReady = model?.status === "ready";
  // Speech models already installed (kept after erasing the data, or put in place by hand).
  const installed = models.filter(
    (m) => m.kind === "speech" && m.status === "ready" && m.id !== modelId,
  );
  const installedNames = installed.map((m) => shownModel(m, linux).name);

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
          <DevicesProblem problem={devicesProblem} />
          <MicrophoneHint />
          <Actions>
            {back}
            <Button onClick={() => setStep(2)}>Continue</Button>
          </Actions>
        </>
      );
      break;
    case 2:
      // The guide removes no model: a removal is for the Models page, where it is looked for.
      content = modelReady ? (
        <>
          <h1>Your speech model</h1>
          <p className="muted">
            {shownModel(model, linux).name} is on this computer and in use. It is the voice
            recognition: Nolvane turns your speech into text with it, offline.
          </p>
          <ModelCard model={model} removable={false} />
          <Actions>
            {back}
            <Button onClick={() => setStep(3)}>Continue</Button>
          </Actions>
        </>
      ) : installed.length > 0 ? (
        <>
          <h1>Choose your speech model</h1>
          <p className="muted">{installedText(installedNames)}</p>
          {installed.map((m) => (
            <ModelCard key={m.id} model={m} removable={false} />
          ))}
          {model && <ModelCard model={model} removable={false} quietDownload />}
          <Actions>
            {back}
            <Button variant="ghost" onClick={() => setStep(3)}>
              Skip for now
            </Button>
          </Actions>
        </>
      ) : (
        <>
          <h1>Download a speech model</h1>
          <p className="muted">
            This is the voice recognition. It is a one-time download; after that Nolvane works
            offline.
          </p>
          {model && <ModelCard model={model} removable={false} />}
          <Actions>
            {back}
            <Button variant="secondary" onClick={() => setStep(3)}>
              Skip for now
            </Button>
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
          {!modelReady && <NoModelNotice installed={installedNames} />}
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
