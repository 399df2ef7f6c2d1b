// What the main window sets up once for its whole life: the backend's events feeding the stores,
// the theme, the text size, the sidebar shortcut and where the keys go when the window comes back.
import { useEffect, useLayoutEffect } from "react";
import { useStore } from "zustand";
import { pageReady } from "../runtime/bridge";
import { EVENTS, useEvent } from "../runtime/events";
import { activityStore } from "./stores/activity";
import { modelsStore } from "./stores/models";
import { isPageId, navStore } from "./stores/nav";
import { settingsStore } from "./stores/settings";
import { uiStore, ZOOM } from "./stores/ui";

export function useBackendEvents(): void {
  useEvent(EVENTS.core, (event) => activityStore.getState().apply(event));
  useEvent(EVENTS.settingsChanged, (settings) => settingsStore.getState().replace(settings));
  useEvent(EVENTS.openPage, ({ page, intent }) => {
    // The backend names only pages of the sidebar; anything else would leave the content empty.
    if (isPageId(page)) navStore.getState().open(page, intent);
  });
  useEvent(EVENTS.modelProgress, (progress) => modelsStore.getState().onProgress(progress));
  useEvent(EVENTS.modelFinished, (finished) => modelsStore.getState().onFinished(finished));
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Sets data-theme from the setting, following the desktop's colour scheme for "system". */
export function useTheme(): void {
  const theme = useStore(settingsStore, (s) => s.settings?.theme);
  // Before the first paint, so that a dark desktop never sees a light frame.
  useLayoutEffect(() => {
    const root = document.documentElement;
    if (theme === "light" || theme === "dark") {
      root.dataset.theme = theme;
      return;
    }
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => {
      root.dataset.theme = query.matches ? "dark" : "light";
    };
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [theme]);
}

export function useTextSize(): void {
  const textSize = useStore(uiStore, (s) => s.textSize);
  useLayoutEffect(() => {
    document.documentElement.style.setProperty("--ui-zoom", String(ZOOM[textSize]));
  }, [textSize]);
}

/** Ctrl+B (Command+B on a Mac) toggles the sidebar on every screen. */
export function isSidebarShortcut(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "b";
}

export function useSidebarShortcut(): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!isSidebarShortcut(e)) return;
      e.preventDefault();
      uiStore.getState().toggleSidebar();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}

// Fields that take typed text: a window coming back keeps its caret in one of them.
const TEXT_INPUTS = new Set(["text", "search", "password", "email", "url", "tel", "number"]);

function takesText(element: Element): boolean {
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return TEXT_INPUTS.has(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

/**
 * A window shown again (from the tray, a second launch or a shortcut) takes the keys into its
 * content. A text field keeps its caret; focus anywhere else (a button, a switch, a list, the
 * title strip, or nothing) moves to the content, so that a typed space or Enter presses nothing:
 * a control used last, such as the shortcut's "Change", would otherwise take the first key typed.
 * A window that only lost the keys for a moment (a list's popup, another window in front) gets
 * them back where they were, unless they were on the title strip or nowhere.
 */
export function useContentFocus(): void {
  useEffect(() => {
    // The window was hidden (closed to the tray or minimised) since the keys were last placed.
    let away = false;
    const take = () => {
      if (document.visibilityState !== "visible") {
        away = true;
        return;
      }
      const back = away;
      away = false;
      const active = document.activeElement;
      const nowhere = !active || active === document.body || active.closest(".titlebar") !== null;
      if (!(nowhere || (back && !takesText(active)))) return;
      // The element marked as holding what the window shows: the onboarding or the shown page.
      document.querySelector<HTMLElement>("[data-nv-content]")?.focus({ preventScroll: true });
    };
    window.addEventListener("focus", take);
    document.addEventListener("visibilitychange", take);
    return () => {
      window.removeEventListener("focus", take);
      document.removeEventListener("visibilitychange", take);
    };
  }, []);
}

/**
 * Tells the shell once the window has its own content to show: the first-run guide or the
 * settings shell, or why the settings could not be read. The window appears only then, so that
 * it never opens blank nor on the splash's passing "Starting…". No animation runs while the
 * window is hidden: the entrances end at once, and the window opens on the page as it stands.
 */
export function useReadyToShow(drawn: boolean): void {
  useEffect(() => {
    if (!drawn) return;
    if (document.hidden) {
      for (const animation of document.getAnimations()) {
        if (Number.isFinite(animation.effect?.getComputedTiming().endTime)) animation.finish();
      }
    }
    pageReady();
  }, [drawn]);
}
