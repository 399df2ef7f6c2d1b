// Which page the settings shell shows, and a request waiting for that page.
import { createStore } from "zustand/vanilla";

const PAGE_IDS = [
  "general",
  "dictation",
  "meetings",
  "notes",
  "models",
  "online",
  "dictionary",
  "snippets",
  "history",
  "privacy",
  "about",
] as const;

export type PageId = (typeof PAGE_IDS)[number];

export function isPageId(value: unknown): value is PageId {
  return (PAGE_IDS as readonly unknown[]).includes(value);
}

export interface NavState {
  page: PageId;
  intent: string | null;
  go(page: PageId): void;
  open(page: PageId, intent: string | null): void;
  consumeIntent(): void;
}

export function createNavStore() {
  return createStore<NavState>()((set) => ({
    page: "general",
    intent: null,
    go: (page) => set({ page }),
    open: (page, intent) => set({ page, intent }),
    consumeIntent: () => set({ intent: null }),
  }));
}

export const navStore = createNavStore();
