// Window preferences kept in the web view's local storage only; they never reach the backend.
import { createStore } from "zustand/vanilla";

export type TextSize = "compact" | "standard" | "large";

const SIDEBAR_KEY = "nv.sidebar";
const TEXT_SIZE_KEY = "nv.textsize";

export const ZOOM: Record<TextSize, number> = { compact: 0.9, standard: 1, large: 1.12 };

export interface UiState {
  sidebarOpen: boolean;
  textSize: TextSize;
  shell: boolean;
  setTextSize(size: TextSize): void;
  toggleSidebar(): void;
  setShell(shell: boolean): void;
}

// Storage that cannot be read or written leaves the defaults; it is never worth an error.
function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored, see above
  }
}

export function createUiStore() {
  const storedSize = read(TEXT_SIZE_KEY);
  return createStore<UiState>()((set, get) => ({
    sidebarOpen: read(SIDEBAR_KEY) !== "closed",
    textSize: storedSize === "standard" || storedSize === "large" ? storedSize : "compact",
    shell: false,

    setTextSize(textSize) {
      set({ textSize });
      write(TEXT_SIZE_KEY, textSize);
    },

    toggleSidebar() {
      const sidebarOpen = !get().sidebarOpen;
      set({ sidebarOpen });
      write(SIDEBAR_KEY, sidebarOpen ? "open" : "closed");
    },

    setShell(shell) {
      set({ shell });
    },
  }));
}

export const uiStore = createUiStore();
