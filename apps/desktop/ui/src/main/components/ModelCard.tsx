// One model of the catalogue: what it is, whether it is installed or in use, its download, and
// what can be done with it next.
import { useStore } from "zustand";
import type { ModelRow, Settings } from "../../runtime/types";
import { Badge, Button, Card } from "../blocks";
import { modelsStore } from "../stores/models";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";
import { DownloadProgress, ModelProblemNotice } from "./DownloadProgress";

/** The catalogue's pick of a model for one platform, at the end of its name. */
const PLATFORM_PICK = / \(recommended for [^)]*\)$/;
/** The catalogue's pick among the writing models, at the end of its name. */
const WRITING_PICK = / \(recommended\)$/;
const GRAPHICS_CHIP_NOTE = "Uses the graphics chip.";

/**
 * The model as a Linux desktop shows it: this build runs every model on the processor, so the
 * catalogue's picks for other platforms and its graphics-chip note do not hold there; and
 * nothing loads a writing model there, so none is recommended.
 */
export function shownModel(model: ModelRow, linux: boolean): ModelRow {
  if (!linux) return model;
  const note = model.note === GRAPHICS_CHIP_NOTE ? "" : model.note;
  const pick = model.kind === "writing" ? WRITING_PICK : PLATFORM_PICK;
  return { ...model, name: model.name.replace(pick, ""), note };
}

/**
 * A speaker model is used whenever it is installed; the others when the settings choose them,
 * except the writing models on Linux, which nothing there loads yet.
 */
export function modelInUse(model: ModelRow, settings: Settings | null, linux = false): boolean {
  switch (model.kind) {
    case "speaker":
      return model.status === "ready";
    case "writing":
      return !linux && model.id === settings?.writing_model_id;
    default:
      return model.id === settings?.model_id;
  }
}

export function modelHint(model: ModelRow, linux = false): string {
  const note = model.note ? `${model.note} · ` : "";
  if (model.kind === "speaker") {
    return `${note}Tells the people in a meeting apart · ${model.size_mb} MB`;
  }
  const kind =
    model.kind === "writing"
      ? linux
        ? "Not used yet"
        : "Summaries and edits"
      : model.multilingual
        ? "Many languages"
        : "English";
  return `${note}${kind} · ${model.size_mb} MB · speed ${model.speed} · accuracy ${model.quality}`;
}

export interface ModelCardProps {
  model: ModelRow;
  /** Offers "Remove" for an installed model; the first-run guide deletes nothing. */
  removable?: boolean;
  /** A download is not the main thing to do here: an installed model is offered beside it. */
  quietDownload?: boolean;
}

export function ModelCard({ model: listed, removable = true, quietDownload = false }: ModelCardProps) {
  const settings = useStore(settingsStore, (s) => s.settings);
  const progress = useStore(modelsStore, (s) => s.progress[listed.id]);
  const error = useStore(modelsStore, (s) => s.errors[listed.id]);
  const linux = useLinux();
  const model = shownModel(listed, linux);
  const models = modelsStore.getState();
  const inUse = modelInUse(model, settings, linux);
  const ready = model.status === "ready";
  // Choosing a writing model that nothing loads would only look like a choice.
  const choosable = !(linux && model.kind === "writing");
  const canUse = ready && !inUse && choosable;
  const canRemove = removable && ready && (!inUse || model.kind === "speaker");

  const use = () =>
    void settingsStore
      .getState()
      .update(model.kind === "writing" ? { writing_model_id: model.id } : { model_id: model.id });

  return (
    <Card className="model-card">
      <div className="model-head">
        <div>
          <h3>{model.name}</h3>
          <p className="model-hint">{modelHint(model, linux)}</p>
        </div>
        {inUse ? <Badge ready>In use</Badge> : ready && <Badge>Installed</Badge>}
      </div>
      {model.downloading && <DownloadProgress name={model.name} progress={progress} />}
      {(model.downloading || !ready || canUse || canRemove) && (
        <div className="inline">
          {model.downloading && (
            <Button variant="ghost" onClick={() => void models.cancel(model.id)}>
              Cancel
            </Button>
          )}
          {!model.downloading && !ready && (
            <Button
              variant={quietDownload ? "secondary" : undefined}
              onClick={() => void models.download(model.id)}
            >
              {model.status === "incomplete" ? "Resume download" : `Download (${model.size_mb} MB)`}
            </Button>
          )}
          {canUse && <Button onClick={use}>Use this model</Button>}
          {canRemove && (
            <Button variant="danger" onClick={() => void models.remove(model.id)}>
              Remove
            </Button>
          )}
        </div>
      )}
      {/* Under the buttons, so that they stay where they were clicked. */}
      {error && <ModelProblemNotice problem={error} />}
    </Card>
  );
}
