// The recorder badge: shown by the shell while a meeting records. It starts open with the elapsed
// time and a Stop button, folds to the mascot after a few seconds and opens under the pointer.
import { useEffect, useState } from "react";
import { cls } from "../main/blocks/cls";
import { api } from "../runtime/client";
import { EVENTS, useEvent } from "../runtime/events";
import { formatDuration } from "../runtime/format";
import { Rabbit } from "./Rabbit";

export const COLLAPSE_AFTER_MS = 4000;

// The window follows the badge's size; a refused resize leaves it as it is, which still works.
function resizeWindow(expanded: boolean) {
  void api.recorderResize(expanded).catch(() => {});
}

export function RecorderBadge() {
  const [expanded, setExpanded] = useState(true);
  const [elapsedMs, setElapsedMs] = useState(0);
  const [stopping, setStopping] = useState(false);

  useEvent(EVENTS.core, (event) => {
    if (event.type === "meeting_progress") setElapsedMs(event.elapsed_ms);
  });

  const expand = (open: boolean) => {
    setExpanded(open);
    resizeWindow(open);
  };

  useEffect(() => {
    const timer = setTimeout(() => expand(false), COLLAPSE_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  const stop = async () => {
    setStopping(true);
    try {
      await api.meetingStop();
      // The shell closes this window once the meeting is saved.
    } catch {
      setStopping(false);
    }
  };

  // The badge, its face and its text carry the drag mark, so a press anywhere but on the button
  // moves the window.
  return (
    <div
      className={cls("badge-rec", expanded && "open")}
      data-nv-drag-region=""
      onPointerEnter={() => expand(true)}
      onPointerLeave={() => expand(false)}
    >
      <div className="badge-face" data-nv-drag-region="">
        <Rabbit pose="listening" />
        <span className="rec-dot" />
      </div>
      {expanded && (
        <>
          <span className="badge-text" data-nv-drag-region="">
            Recording {formatDuration(elapsedMs)}
          </span>
          <button type="button" className="badge-stop" disabled={stopping} onClick={stop}>
            {stopping ? "Saving…" : "Stop"}
          </button>
        </>
      )}
    </div>
  );
}
