// Warns when the speech model in use cannot transcribe the chosen language, and offers a model
// that can: one already installed, or one to download.
import { useStore } from "zustand";
import type { ModelRow } from "../../runtime/types";
import { Button, Notice } from "../blocks";
import { modelsStore } from "../stores/models";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";
import { DownloadProgress } from "./DownloadProgress";
import { shownModel } from "./ModelCard";

/** Covers many European languages; suggested when it knows the chosen one. */
const EUROPEAN_MODEL = "parakeet-v3-eu-int8";
/** Covers the most languages, and automatic detection. */
const WIDEST_MODEL = "qwen3-asr-1.7b-int8";

/** Whether the model can transcribe the language; null is automatic detection. */
export function supportsLanguage(model: ModelRow, language: string | null): boolean {
  if (language === null) return model.multilingual;
  const anyLanguage = model.languages.length === 1 && model.languages[0] === "auto";
  return anyLanguage || model.languages.includes(language);
}

export interface LanguageAdvice {
  current: ModelRow;
  /** An installed speech model that supports the language. */
  replacement?: ModelRow;
  /** A model to download instead. */
  suggestion?: ModelRow;
}

/** Null when the model in use is unknown or supports the language. */
export function languageAdvice(
  models: readonly ModelRow[],
  modelId: string,
  language: string | null,
): LanguageAdvice | null {
  const current = models.find((m) => m.id === modelId);
  if (!current || supportsLanguage(current, language)) return null;
  const replacement = models.find(
    (m) => m.kind === "speech" && m.status === "ready" && supportsLanguage(m, language),
  );
  const european = models.find((m) => m.id === EUROPEAN_MODEL);
  const suggestedId =
    language !== null && european && supportsLanguage(european, language)
      ? EUROPEAN_MODEL
      : WIDEST_MODEL;
  const suggestion = models.find((m) => m.id === suggestedId);
  return { current, replacement, suggestion };
}

export function LanguageModelNotice() {
  const modelId = useStore(settingsStore, (s) => s.settings?.model_id ?? "");
  const language = useStore(settingsStore, (s) => s.settings?.language ?? null);
  const models = useStore(modelsStore, (s) => s.models);
  const progress = useStore(modelsStore, (s) => s.progress);
  const linux = useLinux();
  const advice = languageAdvice(models, modelId, language);
  if (!advice) return null;
  const current = shownModel(advice.current, linux);
  const replacement = advice.replacement && shownModel(advice.replacement, linux);
  const suggestion = advice.suggestion && shownModel(advice.suggestion, linux);

  let offer = null;
  if (replacement) {
    offer = (
      <Button onClick={() => void settingsStore.getState().update({ model_id: replacement.id })}>
        Switch to {replacement.name}
      </Button>
    );
  } else if (suggestion && !suggestion.downloading) {
    offer = (
      <Button onClick={() => void modelsStore.getState().download(suggestion.id)}>
        Download {suggestion.name} ({suggestion.size_mb} MB)
      </Button>
    );
  } else if (suggestion) {
    offer = <DownloadProgress name={suggestion.name} progress={progress[suggestion.id]} />;
  }

  return (
    <Notice>
      <div className="stack">
        <p>
          {current.name} cannot transcribe this language. Pick a model that supports it to dictate
          in it.
        </p>
        {offer && <div>{offer}</div>}
      </div>
    </Notice>
  );
}
