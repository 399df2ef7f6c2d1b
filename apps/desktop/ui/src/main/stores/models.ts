// The model catalogue with download progress and per-model errors.
import { createStore } from "zustand/vanilla";
import { api, errorText } from "../../runtime/client";
import type { ModelFinished, ModelProgress, ModelRow } from "../../runtime/types";

/** Why a model's download, or its removal, failed. */
export interface ModelProblem {
  text: string;
  /** The download reached no server: most likely this computer is offline. */
  unreachable: boolean;
}

export interface ModelsState {
  models: ModelRow[];
  progress: Record<string, ModelProgress>;
  errors: Record<string, ModelProblem>;
  refresh(): Promise<void>;
  download(id: string): Promise<void>;
  cancel(id: string): Promise<void>;
  remove(id: string): Promise<void>;
  onProgress(payload: ModelProgress): void;
  onFinished(payload: ModelFinished): void;
}

function without<T>(map: Record<string, T>, id: string): Record<string, T> {
  const { [id]: _, ...rest } = map;
  return rest;
}

export function createModelsStore() {
  return createStore<ModelsState>()((set, get) => {
    const setError = (id: string, error: unknown) =>
      set((s) => ({
        errors: { ...s.errors, [id]: { text: errorText(error), unreachable: false } },
      }));

    return {
      models: [],
      progress: {},
      errors: {},

      async refresh() {
        try {
          set({ models: await api.listModels() });
        } catch (e) {
          // The list stays as it was; there is nowhere better to say so.
          console.error("cannot list the models:", errorText(e));
        }
      },

      async download(id) {
        set((s) => ({ errors: without(s.errors, id) }));
        try {
          await api.downloadModel(id);
        } catch (e) {
          setError(id, e);
          return;
        }
        await get().refresh();
      },

      async cancel(id) {
        // A cancel that fails changes nothing the user could act on.
        await api.cancelDownload(id).catch(() => {});
      },

      async remove(id) {
        try {
          await api.removeModel(id);
        } catch (e) {
          setError(id, e);
        }
        await get().refresh();
      },

      onProgress(payload) {
        set((s) => ({ progress: { ...s.progress, [payload.model_id]: payload } }));
      },

      onFinished(payload) {
        const id = payload.model_id;
        set((s) => ({
          progress: without(s.progress, id),
          errors:
            typeof payload.error === "string"
              ? {
                  ...s.errors,
                  [id]: { text: payload.error, unreachable: payload.unreachable === true },
                }
              : without(s.errors, id),
        }));
        void get().refresh();
      },
    };
  });
}

export const modelsStore = createModelsStore();
