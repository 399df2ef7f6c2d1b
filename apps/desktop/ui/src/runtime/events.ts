// Backend event names and the hook through which a component listens while it is on screen.
import { useEffect, useRef } from "react";
import { listen } from "./bridge";
import type { CoreEvent, ModelFinished, ModelProgress, OpenPage, Settings } from "./types";

export const EVENTS = {
  core: "core-event",
  settingsChanged: "settings-changed",
  modelProgress: "model-progress",
  modelFinished: "model-finished",
  openPage: "open-page",
  /** The application ends: a page saves what it still holds; the end waits for a returned promise, briefly. */
  ending: "app-ending",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

/** The payload each event carries. */
export interface EventPayloads {
  "core-event": CoreEvent;
  "settings-changed": Settings;
  "model-progress": ModelProgress;
  "model-finished": ModelFinished;
  "open-page": OpenPage;
  "app-ending": null;
}

/**
 * Calls the handler of the latest drawing with every payload of the event while the component is
 * mounted, and hands back what it returns (a promise the shell may wait for). A new listener is
 * made only when the name changes; a listener that the shell reports after the component went
 * away is stopped at once and never delivers.
 */
export function useEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => unknown,
): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let stopped = false;
    let stop: (() => void) | undefined;
    listen(event, (payload) => (stopped ? undefined : latest.current(payload as EventPayloads[E]))).then(
      (unlisten) => {
        if (stopped) unlisten();
        else stop = unlisten;
      },
      // A listener the shell refuses leaves the component without events; nothing to show.
      () => {},
    );
    return () => {
      stopped = true;
      stop?.();
    };
  }, [event]);
}
