// The desktop the backend runs on, as `permission_status` names it. A few texts are true only
// there: a Linux desktop reports no calls, runs every model on the processor and has no privacy
// panes to allow the microphone in.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { api } from "../../runtime/client";

export interface PlatformState {
  /** "linux" here; null when the backend could not say. */
  platform: string | null;
  /** The backend has answered, or failed to. */
  known: boolean;
  load(): Promise<void>;
}

export function createPlatformStore() {
  return createStore<PlatformState>()((set) => ({
    platform: null,
    known: false,

    async load() {
      try {
        const { platform } = await api.permissionStatus();
        set({ platform, known: true });
      } catch {
        // The pages then keep the texts that do not depend on the platform.
        set({ platform: null, known: true });
      }
    },
  }));
}

export const platformStore = createPlatformStore();

/** Whether the pages run on a Linux desktop. */
export function useLinux(): boolean {
  return useStore(platformStore, (s) => s.platform === "linux");
}
