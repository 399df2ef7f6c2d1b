// Says, before anyone speaks, that the chosen speech model is not installed: without it a
// dictation listens for the whole hold and a meeting records for as long as it runs, and only
// then is nothing written (unless the online service takes the speech).
import { useStore } from "zustand";
import { Button, Notice } from "../blocks";
import { modelsStore } from "../stores/models";
import { navStore } from "../stores/nav";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";
import { shownModel } from "./ModelCard";

export function SpeechModelNotice() {
  const modelId = useStore(settingsStore, (s) => s.settings?.model_id);
  const online = useStore(settingsStore, (s) => s.settings?.processing === "hybrid");
  const listed = useStore(modelsStore, (s) =>
    s.models.find((m) => m.id === modelId && m.kind === "speech"),
  );
  const linux = useLinux();
  // Until the list has been read, and for a model it does not know, nothing can be said.
  if (!listed || listed.status === "ready") return null;
  const { name } = shownModel(listed, linux);
  const why = listed.downloading
    ? `The speech model ${name} is still downloading.`
    : listed.status === "incomplete"
      ? `The speech model ${name} is only partly downloaded.`
      : `The speech model ${name} is not installed.`;

  return (
    <Notice>
      <div className="stack">
        <p>
          <strong>{why}</strong>{" "}
          {online
            ? "Until it is installed, speech is turned into text only while your online service is reachable."
            : "Until it is installed, nothing you say is turned into text."}
        </p>
        <div>
          <Button variant="secondary" onClick={() => navStore.getState().go("models")}>
            Open the Models page
          </Button>
        </div>
      </div>
    </Notice>
  );
}
