// What happens to speech when the online service cannot be reached: this computer takes over only
// with the chosen speech model installed, so the pages say what holds for the user's models.
import { useStore } from "zustand";
import type { ModelRow } from "../../runtime/types";
import { modelsStore } from "../stores/models";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";
import { shownModel } from "./ModelCard";

/**
 * The sentence for the chosen speech model as listed (undefined while the list is unknown or
 * does not hold it) among the listed models.
 */
export function unreachableText(
  chosen: ModelRow | undefined,
  models: readonly ModelRow[],
  linux = false,
): string {
  if (!chosen) {
    return "If the service is unreachable, dictation continues on this computer only with an installed speech model (see Models).";
  }
  const { name } = shownModel(chosen, linux);
  if (chosen.status === "ready") {
    return `If the service is unreachable, dictation continues on this computer with ${name}.`;
  }
  const otherInstalled = models.some((m) => m.kind === "speech" && m.status === "ready");
  return otherInstalled
    ? `If the service is unreachable, nothing you say is turned into text: the speech model in use, ${name}, is not installed. Choose one that is on the Models page.`
    : `If the service is unreachable, nothing you say is turned into text: no speech model is installed on this computer. Download one on the Models page to keep dictating offline.`;
}

/** `unreachableText` for the models and settings as they stand. */
export function useUnreachableText(): string {
  const modelId = useStore(settingsStore, (s) => s.settings?.model_id);
  const models = useStore(modelsStore, (s) => s.models);
  const linux = useLinux();
  const chosen = models.find((m) => m.id === modelId && m.kind === "speech");
  return unreachableText(chosen, models, linux);
}
