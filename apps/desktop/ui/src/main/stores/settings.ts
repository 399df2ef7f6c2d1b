// The settings record as the backend last returned it, changed optimistically and saved whole.
import { createStore } from "zustand/vanilla";
import { api, errorText } from "../../runtime/client";
import type { CleanupOptions, Settings } from "../../runtime/types";

export interface SettingsState {
  settings: Settings | null;
  error: string | null;
  load(): Promise<void>;
  replace(settings: Settings): void;
  update(patch: Partial<Settings>): Promise<void>;
  updateCleanup(patch: Partial<CleanupOptions>): Promise<void>;
  clearError(): void;
}

export function createSettingsStore() {
  return createStore<SettingsState>()((set, get) => ({
    settings: null,
    error: null,

    async load() {
      try {
        set({ settings: await api.getSettings(), error: null });
      } catch (e) {
        set({ error: errorText(e) });
      }
    },

    replace(settings) {
      set({ settings });
    },

    // Shows the change at once; the reply is the record as stored, a refusal restores the
    // record from before this change and keeps the backend's text.
    async update(patch) {
      const before = get().settings;
      if (!before) return;
      const merged = { ...before, ...patch };
      set({ settings: merged, error: null });
      try {
        set({ settings: await api.saveSettings(merged) });
      } catch (e) {
        set({ settings: before, error: errorText(e) });
      }
    },

    async updateCleanup(patch) {
      const current = get().settings;
      if (!current) return;
      await get().update({ cleanup: { ...current.cleanup, ...patch } });
    },

    clearError() {
      set({ error: null });
    },
  }));
}

export const settingsStore = createSettingsStore();
